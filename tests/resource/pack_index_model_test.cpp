// The pack index against a plain model of its rules, on random sets of base
// and update packs: the packs in registration order, each entry in pack
// order; an update pack's entry replaces an earlier entry of the same name,
// any other repeat is the duplicate that stops the build.
#include <map>
#include <random>

#include "core/object_tree.h"
#include "game_folder_fixture.h"
#include "resource/pack_index.h"

namespace {

// The copy of a name that a lookup must return. packNo is an index into g_packNames, so it counts
// packs in registration order, and content is the text that reading the entry must give.
struct Winner {
    int32_t packNo;
    std::string content;
};

// Holds one of two outcomes. When duplicate is set, names is only filled up to the entry that
// stopped the build, so it must not be compared with the index.
struct ModelResult {
    std::map<std::string, Winner> names;
    std::string duplicate;  // empty when the build succeeds
};

// What the index must hold, from the packs as registered.
ModelResult Model(const std::map<std::string, std::vector<packbuild::PackFileInput>>& packs) {
    ModelResult m;
    // The registration order is taken from g_packNames and is not modelled itself, so this can
    // only run after LoadPackIndex has registered the packs on disk.
    for (int32_t p = 0; p < g_packCount; ++p) {
        std::string path = g_packNames[p];
        bool update = path.find("\\update") != std::string::npos;
        for (const packbuild::PackFileInput& f : packs.at(path)) {
            auto it = m.names.find(f.name);
            // A repeat inside a single pack follows the same rule: in a base pack it is a
            // duplicate, in an update pack the later entry wins.
            if (it != m.names.end() && !update) {
                m.duplicate = f.name;
                return m;
            }
            m.names[f.name] = Winner{p, std::string(f.data.begin(), f.data.end())};
        }
    }
    return m;
}

class PackIndexModel : public GameFolderTest {
protected:
    // Both halves are needed between seeds. A base3.tpf left from a seed with four base packs
    // would be registered again by a seed that writes only two.
    void ClearFolder() {
        for (const auto& e : std::filesystem::directory_iterator(mHost)) std::filesystem::remove_all(e.path());
        ResetResourceState();
    }
};

TEST_F(PackIndexModel, RandomPackSetsFollowTheUpdateAndDuplicateRules) {
    // Shared names, among them two with one hash and two that differ in case only.
    const std::vector<std::string> shared = {"a.txt", "A.txt", "cg\\c108797.png", "cg\\c129481.png", "se\\s.ogg",
                                             "tkbin\\x.tbn"};
    int built = 0, duplicates = 0, replaced = 0;
    for (uint32_t seed = 0; seed < 80; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ClearFolder();
        std::mt19937 rng(seed);
        auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
        std::map<std::string, std::vector<packbuild::PackFileInput>> packs;  // by registered path
        std::vector<std::string> used;
        int serial = 0;
        // The name is taken by value because callers pass elements of used, and the push_back here
        // may move that vector's storage. The serial gives each entry its own content, "#0", "#1"
        // and so on, so reading the wrong copy of a name shows.
        auto add = [&](std::vector<packbuild::PackFileInput>& files, std::string name) {
            used.push_back(name);
            files.push_back(File(name, "#" + std::to_string(serial++)));
        };
        int bases = 1 + static_cast<int>(rng() % 4);
        for (int b = 0; b < bases; ++b) {
            std::vector<packbuild::PackFileInput> files;
            int count = static_cast<int>(rng() % 6);
            // These names carry the pack number, so base packs can collide only through the two
            // lines below.
            for (int i = 0; i < count; ++i) add(files, "p" + std::to_string(b) + "\\f" + std::to_string(i));
            if (chance(25)) add(files, shared[rng() % shared.size()]);
            if (count > 0 && chance(8)) add(files, std::string(files.front().name));  // twice in one pack
            std::string folder = chance(30) ? "pac/" : "";
            std::string file = "base" + std::to_string(b) + ".tpf";
            WritePack(folder + file, files, NoTrailer());
            // The key has to be spelt as the engine registers the pack, with ".\\" and
            // backslashes, because Model looks it up with at(), which throws when the path is
            // absent.
            packs[folder.empty() ? ".\\" + file : ".\\pac\\" + file] = files;
        }
        std::vector<int> numbers = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Shuffling gives each update pack a distinct number unrelated to the order of writing:
        // update7 may be written before update2, so creation order cannot stand in for
        // registration order.
        std::shuffle(numbers.begin(), numbers.end(), rng);
        int updates = static_cast<int>(rng() % 4);
        for (int u = 0; u < updates; ++u) {
            std::vector<packbuild::PackFileInput> files;
            int count = static_cast<int>(rng() % 5);
            for (int i = 0; i < count; ++i) {
                int pick = static_cast<int>(rng() % 3);
                // With nothing in used yet, a pick of 0 falls through to a fresh name. Later, used
                // also holds names of this same pack, so an update pack can repeat itself.
                if (pick == 0 && !used.empty()) add(files, used[rng() % used.size()]);
                else if (pick == 1) add(files, shared[rng() % shared.size()]);
                else add(files, "u" + std::to_string(u) + "\\n" + std::to_string(i));
            }
            std::string folder = chance(30) ? "pac/" : "";
            std::string file = "update" + std::to_string(numbers[u]) + ".tpf";
            WritePack(folder + file, files, NoTrailer());
            packs[folder.empty() ? ".\\" + file : ".\\pac\\" + file] = files;
        }

        int result = LoadPackIndex();
        // Checked for failing sets too: a duplicate must not keep later packs from being
        // registered, and Model walks all of them.
        ASSERT_EQ(g_packCount, bases + updates);
        ModelResult model = Model(packs);
        if (!model.duplicate.empty()) {
            ++duplicates;
            EXPECT_EQ(result, -1);
            EXPECT_EQ(LastErrorCode(), 104150);
            EXPECT_NE(LastErrorMessage().find("[" + model.duplicate + "]"), std::string::npos) << LastErrorMessage();
            // A duplicate takes at least two added names, so used.front() exists here.
            ResourceFile rec;
            EXPECT_EQ(FindInPackIndex(rec, used.front()), 0);  // a failed build finds nothing
            continue;
        }
        ++built;
        ASSERT_EQ(result, 0);
        EXPECT_EQ(g_packEntryCount, static_cast<int32_t>(model.names.size()));
        size_t entries = 0;
        for (const auto& [path, files] : packs) entries += files.size();
        // More entries written than names kept means an update pack hid something: 7 entries under
        // 5 names leave 2 hidden.
        if (entries > model.names.size()) ++replaced;
        for (const auto& [name, winner] : model.names) {
            ResourceFile rec;
            ASSERT_EQ(FindInPackIndex(rec, name), 2) << name;
            EXPECT_EQ(rec.mPackNo, winner.packNo) << name;
            EXPECT_EQ(PackEntryName(g_packEntries[rec.mEntryIndex]), name);
            // The read relies on the record that FindInPackIndex filled, and the data is released
            // only after it has been copied into a string for the comparison.
            ASSERT_EQ(ReadPackEntry(rec, name), 0) << name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.mData), rec.mSize), winner.content) << name;
            ReleaseResourceData(rec);
        }
        ResourceFile rec;
        EXPECT_EQ(FindInPackIndex(rec, "p0\\missing"), 0);
    }
    // The seeds reach every outcome.
    EXPECT_GT(built, 10);
    EXPECT_GT(duplicates, 5);
    // Without this count the test could pass on sets where no update entry ever replaced another.
    EXPECT_GT(replaced, 5);
}

}  // namespace
