/*
 * Keeps a registry-like set of keys and values in memory and mirrors it to a text file. The first
 * access loads the user file and then the seed file, which fills in just what the user file lacks.
 * Reads and changes look entries up by case-folded path and name, and a successful change rewrites
 * the whole file at once. All functions share g_registry, and SetRegistryFiles resets it so that
 * the next access loads again.
 */
#include "vm/registry_store.h"

#include <map>
#include <span>
#include <vector>

#include "core/engine_state.h"
#include "core/utilities.h"
#include "platform/files.h"

namespace {

// The name as it was written, kept for printing; lookups use the folded name that is the map key.
struct RegValue {
    std::string mName;
    std::string mData;
};
struct RegKey {
    std::string mPath;
    std::map<std::string, RegValue> mValues;  // by folded name
};

// One state for the whole process. mKeys is meaningful only once mLoaded is set, so code that
// touches it goes through LoadStore first.
struct RegistryStore {
    bool mLoaded = false;
    // The user file exists but could not be read: saving would lose it.
    bool mReadOnly = false;
    std::string mUserFile;
    std::string mSeedFile;
    std::map<std::string, RegKey> mKeys;  // by folded path
};
RegistryStore g_registry;

// ASCII case folded outside double-byte characters, so a trail byte that
// happens to be a letter keeps two different characters apart.
std::string Fold(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<uint8_t>(out[i]);
        // A lead byte at the very end has no trail byte to skip and is copied as it is.
        if (IsLeadByte(b) && i + 1 < out.size()) {
            ++i;
        } else if (b >= 'A' && b <= 'Z') {
            out[i] = static_cast<char>(b + 32);
        }
    }
    return out;
}

// A key path without the separators at its end.
std::string_view TrimKey(std::string_view path) {
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return path;
}

// Line breaks and "%" are escaped so an entry stays on one line and reads back unchanged. The name
// "50%=x" becomes "50%25%3Dx"; in data "=" stays, since a line is split at its first one.
void Escape(std::string& out, std::string_view text, bool isName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        // Unsigned, because bytes from 0x80 up could be negative as char; they would then pass the
        // control-byte test and index kHex wrongly.
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == '%' || b == 0x7F || (isName && b == '=')) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses Escape. A "%" without two hex digits behind it is kept literally, so a hand-written
// "100%" stays "100%".
std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Finds or creates the key. The spelling that created it is kept for printing, and later spellings
// with other case reach the same entry.
RegKey& KeyFor(std::string_view path) {
    path = TrimKey(path);
    RegKey& key = g_registry.mKeys[Fold(path)];
    if (key.mPath.empty()) key.mPath = std::string(path);
    return key;
}

// Adds the entries of one file; with onlyNew, entries already present stay.
void ParseInto(std::span<const uint8_t> bytes, bool onlyNew) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    RegKey* current = nullptr;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The pointer stays valid while more keys are added, because std::map does not move
            // its elements.
            current = &KeyFor(Unescape(line.substr(1, line.size() - 2)));
            continue;
        }
        const size_t eq = line.find('=');
        // Lines before the first key line and lines without "=" are skipped, not treated as
        // errors.
        if (!current || eq == std::string_view::npos) continue;
        std::string name = Unescape(line.substr(0, eq));
        std::string data = Unescape(line.substr(eq + 1));
        // With onlyNew false a later duplicate replaces an earlier one; with onlyNew true the
        // first one found stays, even among duplicates inside the seed.
        auto [it, added] = current->mValues.try_emplace(Fold(name));
        if (added || !onlyNew) it->second = RegValue{std::move(name), std::move(data)};
    }
}

void LoadStore() {
    if (g_registry.mLoaded) return;
    // Set before any reading, so a failed load is not retried at each access.
    g_registry.mLoaded = true;
    g_registry.mKeys.clear();
    g_registry.mReadOnly = false;
    std::string user = g_registry.mUserFile;
    if (user.empty() && !g_appDataFolder.empty()) user = g_appDataFolder + "\\talvek\\registry.txt";
    // The resolved default path is stored because SaveStore writes to mUserFile.
    g_registry.mUserFile = user;
    std::vector<uint8_t> bytes;
    if (!user.empty() && plat::PathExists(user)) {
        // The user file must come before the seed, whose pass adds missing values only. A user
        // file that does not exist is no failure and leaves the store writable.
        if (plat::ReadWholeFile(user, bytes)) ParseInto(bytes, false);
        else g_registry.mReadOnly = true;
    }
    std::string seed = g_registry.mSeedFile;
    if (seed.empty() && !g_dataFolder.empty()) seed = g_dataFolder + "talvek-registry.txt";
    if (!seed.empty() && plat::ReadWholeFile(seed, bytes)) ParseInto(bytes, true);
}

// Writes the complete store, seeded values included. Callers have already changed the memory copy,
// so after a failed write the change stays visible until the files are loaded again.
bool SaveStore() {
    if (g_registry.mReadOnly || g_registry.mUserFile.empty()) return false;
    const std::string& file = g_registry.mUserFile;
    const size_t slash = file.rfind('\\');
    if (slash != std::string::npos && slash > 0) plat::CreateFolderPath(file.substr(0, slash));
    const std::string text = RegistryStoreText();
    return plat::WriteFileAtomic(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Null when the key is missing; unlike KeyFor it never creates one, so reads and deletes add no
// empty keys.
RegKey* FindKey(std::string_view path) {
    LoadStore();
    auto it = g_registry.mKeys.find(Fold(TrimKey(path)));
    return it == g_registry.mKeys.end() ? nullptr : &it->second;
}

}  // namespace

void SetRegistryFiles(std::string userFile, std::string seedFile) {
    g_registry = RegistryStore{};
    g_registry.mUserFile = std::move(userFile);
    g_registry.mSeedFile = std::move(seedFile);
}

std::optional<std::string> RegReadValue(std::string_view keyPath, std::string_view name) {
    const RegKey* key = FindKey(keyPath);
    if (!key) return std::nullopt;
    auto it = key->mValues.find(Fold(name));
    if (it == key->mValues.end()) return std::nullopt;
    const std::string& data = it->second.mData;
    // The cut applies to the returned copy; the stored data keeps its full length.
    return data.substr(0, kRegistryValueLimit);
}

bool RegWriteValue(std::string_view keyPath, std::string_view name, std::string_view value) {
    LoadStore();
    if (g_registry.mReadOnly) return false;
    RegKey& key = KeyFor(keyPath);
    key.mValues[Fold(name)] = RegValue{std::string(name), std::string(value)};
    return SaveStore();
}

bool RegDeleteValue(std::string_view keyPath, std::string_view name) {
    RegKey* key = FindKey(keyPath);
    // The read-only test stands before the erase, so a refused deletion leaves the memory copy
    // unchanged too.
    if (!key || g_registry.mReadOnly || key->mValues.erase(Fold(name)) == 0) return false;
    return SaveStore();
}

bool RegDeleteKey(std::string_view keyPath) {
    const std::string folded = Fold(TrimKey(keyPath));
    if (!FindKey(keyPath) || g_registry.mReadOnly) return false;
    // The separator keeps siblings apart: for "a\b" the key "a\b\c" is a subkey, "a\bc" is not. As
    // the map is sorted, the first entry not below the prefix shows whether there is a subkey.
    const std::string prefix = folded + "\\";
    auto next = g_registry.mKeys.lower_bound(prefix);
    if (next != g_registry.mKeys.end() && next->first.compare(0, prefix.size(), prefix) == 0) return false;
    g_registry.mKeys.erase(folded);
    return SaveStore();
}

std::string RegistryStoreText() {
    LoadStore();
    std::string out;
    for (const auto& [folded, key] : g_registry.mKeys) {
        out += '[';
        Escape(out, key.mPath, false);
        out += "]\n";
        for (const auto& [n, value] : key.mValues) {
            Escape(out, value.mName, true);
            out += '=';
            Escape(out, value.mData, false);
            out += '\n';
        }
    }
    return out;
}
