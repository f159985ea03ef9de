// tkpack: builds the game's packs.
//
//   tkpack build OUT.tpf SOURCE [--store] [--no-repair] [--version N]
//   tkpack update N OUTFOLDER SOURCE [options]     writes OUTFOLDER/updateN.tpf
//   tkpack append EXE PACK.tpf [--bitmap FILE] [-o OUT.exe]
//   tkpack pe OUT.exe                              a minimal executable without a pack
//   tkpack damage IN.tpf OUT.tpf NAME BLOCK...     a copy with damaged 1024-byte blocks
//   tkpack list PACK.tpf
//
// SOURCE is a folder (every file below it, named by its path) or @LIST (a
// list file: one "HOSTPATH" or "HOSTPATH<TAB>NAME" a line).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resource/pe_resource.h"
#include "platform/text.h"
#include "support/pack_builder.h"

namespace {

// Jobs of at least this many files print a line per file.
constexpr size_t kProgressFiles = 64;

// Returns 2 for a wrong command line, as opposed to the 1 that Fail returns for work that could
// not be done.
int Usage() {
    std::fprintf(stderr,
                 "usage: tkpack build OUT.tpf SOURCE [--store] [--no-repair] [--version N]\n"
                 "       tkpack update N OUTFOLDER SOURCE [--store] [--no-repair]\n"
                 "       tkpack append EXE PACK.tpf [--bitmap FILE] [-o OUT.exe]\n"
                 "       tkpack pe OUT.exe\n"
                 "       tkpack damage IN.tpf OUT.tpf NAME BLOCK...\n"
                 "       tkpack list PACK.tpf\n"
                 "SOURCE: a folder, or @LIST with one HOSTPATH[<TAB>NAME] a line\n");
    return 2;
}

// Returns the exit code so that callers can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "tkpack: %s\n", message.c_str());
    return 1;
}

// Shared by the build and update commands, which differ only in how they form the output path. The
// options are checked before any source file is collected, and the pack is built in memory before
// it is written.
int BuildTo(const std::string& out, const std::string& source, const std::vector<std::string>& flags) {
    bool compress = true;
    packbuild::PackOptions options;
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == "--store") {
            compress = false;
        } else if (flags[i] == "--no-repair") {
            options.repairTrailer = false;
        } else if (flags[i] == "--version" && i + 1 < flags.size()) {
            // The increment consumes the number so that the loop does not take it for an option. A
            // --version at the very end has no number and is reported as an unknown option.
            options.version = static_cast<uint32_t>(std::strtoul(flags[++i].c_str(), nullptr, 10));
        } else {
            return Fail("unknown option " + flags[i]);
        }
    }
    std::vector<packbuild::PackFileInput> files;
    std::string error;
    // "@files.txt" reads the list "files.txt", and other sources are taken as folders. The length
    // test makes a lone "@" a folder name, since it names no list.
    bool ok = source.size() > 1 && source[0] == '@'
                  ? packbuild::CollectList(source.substr(1), compress, files, error)
                  : packbuild::CollectFolder(source, compress, files, error);
    if (!ok) return Fail(error);
    if (files.size() >= kProgressFiles) {
        options.progress = [](size_t i, size_t n, const std::string& name) {
            // The index starts at 0, so the first of 100 files prints as [1/100]. Names are held
            // in CP932 here and are converted for the terminal.
            std::printf("[%zu/%zu] %s\n", i + 1, n, plat::Cp932ToUtf8(name).c_str());
            // Without the flush, the lines could stay buffered until the end when the output goes
            // to a pipe or file.
            std::fflush(stdout);
        };
    }
    packbuild::BuiltPack pack = packbuild::BuildPack(files, options);
    if (!packbuild::WriteHostFile(out, pack.bytes)) return Fail("cannot write " + out);
    std::printf("%s: %zu files, %zu bytes\n", out.c_str(), files.size(), pack.bytes.size());
    return 0;
}

// Takes the executable and the pack, then options in pairs of name and value. Without -o, the
// output path is the executable itself.
int Append(const std::vector<std::string>& args) {
    if (args.size() < 2) return Usage();
    std::string exePath = args[0], packPath = args[1], outPath = args[0], bitmapPath;
    for (size_t i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--bitmap") bitmapPath = args[i + 1];
        else if (args[i] == "-o") outPath = args[i + 1];
        else return Fail("unknown option " + args[i]);
    }
    std::vector<uint8_t> value;
    uint64_t valueAt = 0;
    // The resource is looked up before the larger files are loaded, so an unsuitable executable is
    // turned away early. Besides the value, the call fills valueAt, which AppendPackToExe needs
    // below.
    if (ReadPeResource(exePath, "TK_RES", 201, value, 4, &valueAt) != PeResourceResult::Found ||
        value.size() < 4) {
        return Fail(exePath + " has no resource TK_RES 201");
    }
    std::vector<uint8_t> exe, pack, bitmap;
    if (!packbuild::ReadHostFile(exePath, exe)) return Fail("cannot read " + exePath);
    if (!packbuild::ReadHostFile(packPath, pack)) return Fail("cannot read " + packPath);
    if (!bitmapPath.empty() && !packbuild::ReadHostFile(bitmapPath, bitmap)) return Fail("cannot read " + bitmapPath);
    // The four bytes are read as a little-endian number: 00 10 00 00 gives 4096. It is used as the
    // file offset at which an earlier block may start, and when the TKER mark is found there,
    // everything from that offset on is cut before the new pack is added.
    uint32_t v = uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
    // An executable that carries a block already gets it replaced.
    if (v > 4 && v < exe.size() && std::memcmp(exe.data() + v, "TKER", 4) == 0) exe.resize(v);
    packbuild::AppendPackToExe(exe, valueAt, pack, bitmap);
    // The output may be the input executable, so the new bytes go to a side file first and a
    // failed write leaves the original as it was.
    std::string temp = outPath + ".tmp";
    if (!packbuild::WriteHostFile(temp, exe) || std::rename(temp.c_str(), outPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return Fail("cannot write " + outPath);
    }
    std::printf("%s: pack of %zu bytes appended\n", outPath.c_str(), pack.size());
    return 0;
}

// Needs the input, the output, an entry name and at least one block number. All changes are made
// in memory, so the input pack is altered only if the output names the same file.
int Damage(const std::vector<std::string>& args) {
    if (args.size() < 4) return Usage();
    std::vector<uint8_t> bytes;
    if (!packbuild::ReadHostFile(args[0], bytes)) return Fail("cannot read " + args[0]);
    std::vector<packbuild::ListedEntry> listed;
    if (!packbuild::ListPack(bytes, listed)) return Fail(args[0] + " is not a readable pack");
    packbuild::BuiltPack pack;
    // DamageBlock works on a BuiltPack, so one is put together from the file's bytes and its
    // listing. The move empties bytes, so it has to come after ListPack has read them.
    pack.bytes = std::move(bytes);
    // The size of the list serves as the "not found" value, since no valid index can equal it.
    size_t found = listed.size();
    // Entry names are in CP932, so the name from the command line is converted once before the
    // byte comparison.
    std::string name = plat::Utf8ToCp932(args[2]);
    for (size_t i = 0; i < listed.size(); ++i) {
        // Entries are copied in listing order, which keeps found valid as an index into
        // pack.entries. If several entries share the name, the last one is chosen.
        pack.entries.push_back(listed[i].entry);
        if (listed[i].entry.name == name) found = i;
    }
    if (found == listed.size()) return Fail("no entry " + args[2]);
    for (size_t i = 3; i < args.size(); ++i) {
        // Each remaining argument is a decimal block number within the chosen entry, and the
        // damage adds up in the same pack.
        packbuild::DamageBlock(pack, found, static_cast<uint32_t>(std::strtoul(args[i].c_str(), nullptr, 10)), 32);
    }
    if (!packbuild::WriteHostFile(args[1], pack.bytes)) return Fail("cannot write " + args[1]);
    return 0;
}

int List(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!packbuild::ReadHostFile(path, bytes)) return Fail("cannot read " + path);
    std::vector<packbuild::ListedEntry> listed;
    if (!packbuild::ListPack(bytes, listed)) return Fail(path + " is not a readable pack");
    for (const packbuild::ListedEntry& e : listed) {
        // Each line gives the hash in hex, the type, the storage method, the stored and unpacked
        // sizes, the data offset and the name. The offset is cast to match %llu, because the type
        // behind a 64-bit integer differs between platforms.
        std::printf("%08x type %2u %s %10u -> %10u at %llu  %s\n", e.entry.hash, e.type,
                    e.compression ? "zlib " : "store", e.entry.storedBytes, e.unpackedSize,
                    static_cast<unsigned long long>(e.entry.dataOffset), plat::Cp932ToUtf8(e.entry.name).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    // Drops the program and command names, so args[0] is the command's first operand. The argc
    // test above guarantees that argv + 2 is not past argv + argc; with a command alone, the list
    // is empty.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "build" && args.size() >= 2) {
        // Only what follows the output and the source is passed on as options, so those two must
        // come first.
        return BuildTo(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (command == "update" && args.size() >= 3) {
        // atoi gives 0 for text that is not a number, so the range test rejects that too.
        int n = std::atoi(args[0].c_str());
        if (n < 1 || n > 9) return Fail("update packs are numbered 1 to 9");
        // For number 3 and folder "out" the path becomes "out/update3.tpf".
        return BuildTo(args[1] + "/update" + std::to_string(n) + ".tpf", args[2],
                       std::vector<std::string>(args.begin() + 3, args.end()));
    }
    // Append and Damage check their own argument counts. The other commands are checked here, and
    // a wrong count falls through to the usage text at the end.
    if (command == "append") return Append(args);
    if (command == "pe" && args.size() == 1) {
        return packbuild::WriteHostFile(args[0], packbuild::BuildMinimalPe(4u)) ? 0 : Fail("cannot write " + args[0]);
    }
    if (command == "damage") return Damage(args);
    if (command == "list" && args.size() == 1) return List(args[0]);
    return Usage();
}
