// Writers of the compiled tables and code files, byte for byte as the
// loaders read them.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/object_tree.h"
#include "support/script_assembler.h"
#include "vm/code_file.h"

namespace tkasm {
namespace {

// Turns a ScriptSet, or one part of it, into the bytes of the compiled tables and code files. Each
// builder appends fields in order to its own growing buffer, integers low byte first, and returns
// that buffer. BuildScriptSet runs all the builders and pairs each result with its engine path.
// Counts and lengths must fit their fields, since a narrower field keeps only the low bits.
struct Out {
    std::vector<uint8_t> b;
    // Keeps the low 8 bits only, which the wider writers rely on: U16(0x1234) appends 34, then 12.
    void U8(uint32_t v) { b.push_back(uint8_t(v)); }
    void U16(uint32_t v) {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(v >> (8 * i));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) U8(uint32_t(v >> (8 * i)));
    }
    void Zero(size_t n) { b.insert(b.end(), n, 0); }
    void Bytes(const void* p, size_t n) {
        const uint8_t* s = static_cast<const uint8_t*>(p);
        b.insert(b.end(), s, s + n);
    }
    void Text(const std::string& s) { Bytes(s.data(), s.size()); }
    void CString(const std::string& s) {
        Text(s);
        U8(0);
    }
};

}  // namespace

std::vector<uint8_t> BuildErrorTexts(const std::map<int32_t, std::string>& texts) {
    Out o;
    o.Zero(8);
    o.U32(uint32_t(texts.size()));
    o.Zero(4);
    // The map iterates in ascending code order, so the entries come out sorted with each code
    // once.
    for (const auto& [code, text] : texts) {
        o.U32(uint32_t(code));
        o.CString(text);
    }
    return o.b;
}

std::vector<uint8_t> BuildCommandTable(const ScriptSet& set) {
    Out o;
    o.Zero(8);
    o.U32(uint32_t(set.commands.size()));
    o.Zero(4);
    // The id is not written; an entry's position is its id. A command with no name and no
    // parameters must still take its place, as two zero bytes.
    for (const CommandSpec& c : set.commands) {
        o.CString(c.name);
        o.U8(uint32_t(c.params.size()));
        for (const ParamSpec& p : c.params) {
            o.CString(p.name);
            o.U8(p.kind);
            o.U8(p.rule);
        }
    }
    // These two blocks carry no count, so their sizes are fixed: short vectors are padded with
    // empty texts or zeros, and extra elements are dropped.
    for (size_t i = 0; i < 37; ++i) o.CString(i < set.errnoTexts.size() ? set.errnoTexts[i] : std::string());
    for (size_t i = 0; i < 256; ++i) o.U8(i < set.keyMap.size() ? set.keyMap[i] : 0);
    return o.b;
}

std::vector<uint8_t> BuildVarTable(const ScriptSet& set) {
    Out o;
    o.Zero(4);
    o.U32(uint32_t(set.version));
    o.U32(uint32_t(set.highestVarId));
    o.U32(uint32_t(set.infoValue));
    return o.b;
}

std::vector<uint8_t> BuildFileList(const ScriptSet& set) {
    Out o;
    o.Zero(8);
    o.U32(uint32_t(set.files.size()));
    for (const FileSpec& f : set.files) {
        o.U32(uint32_t(f.index));
        // The name is found by this length, as no terminator follows it. An entry takes 28 bytes
        // plus the name, so "main.txt" gives 36.
        o.U32(uint32_t(f.name.size()));
        o.Text(f.name);
        o.Zero(16);
        o.U32(uint32_t(f.value));
    }
    return o.b;
}

std::vector<uint8_t> BuildVarDefinitions(const std::vector<VarSpec>& vars) {
    Out o;
    o.Zero(8);
    o.U16(uint32_t(vars.size()));
    for (const VarSpec& v : vars) {
        o.U8(v.lifetime);
        o.U8(v.varClass);
        o.U16(v.file);
        o.U16(v.id);
        o.U8(v.type);
        o.U8(uint32_t(v.dims.size()));
        for (uint32_t d : v.dims) o.U32(d);
        // The type decides the form of the initial value: 8 bytes for types 1 and 2, a 16-bit
        // length and byte-code for type 3, nothing for others.
        if (v.type == 1) {
            o.U64(uint64_t(v.initInt));
        } else if (v.type == 2) {
            uint64_t bits;
            // Copies the bit pattern; a cast would turn 1.5 into the integer 1.
            std::memcpy(&bits, &v.initReal, 8);
            o.U64(bits);
        } else if (v.type == 3) {
            o.U16(uint32_t(v.initCode.size()));
            o.Bytes(v.initCode.data(), v.initCode.size());
        }
    }
    return o.b;
}

std::vector<uint8_t> BuildLabels(const std::vector<LabelSpec>& labels, std::vector<int32_t>* order) {
    std::vector<uint32_t> hashes(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        hashes[i] = MurmurHash2(labels[i].name.data(), labels[i].name.size(), 0);
    }
    std::vector<size_t> sorted(labels.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    // Sorts indexes, not labels, and compares the top hash byte only. Stability keeps labels of
    // one bucket in input order, so label numbers are repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return (hashes[a] >> 24) < (hashes[b] >> 24); });
    int32_t buckets[256];
    // The label count marks an empty bucket. With top bytes 5, 5 and 9, the finished index holds 0
    // up to entry 5, 2 for 6 to 9, and 3 from 10 on.
    for (int b = 0; b < 256; ++b) buckets[b] = int32_t(labels.size());
    // Runs backwards so that the lowest position of each byte is written last and stays.
    for (size_t pos = sorted.size(); pos-- > 0;) buckets[hashes[sorted[pos]] >> 24] = int32_t(pos);
    // A byte without labels starts where the next byte's labels start, so
    // the scan stays short; entry 0 is always read as 0.
    for (int b = 254; b >= 0; --b) buckets[b] = std::min(buckets[b], buckets[b + 1]);
    buckets[0] = 0;
    if (order) {
        order->assign(labels.size(), 0);
        // Inverts the permutation: sorted {2, 0, 1} gives order {1, 2, 0}.
        for (size_t pos = 0; pos < sorted.size(); ++pos) (*order)[sorted[pos]] = int32_t(pos);
    }
    Out o;
    o.Zero(8);
    o.U32(uint32_t(labels.size()));
    for (int32_t b : buckets) o.U32(uint32_t(b));
    for (size_t idx : sorted) {
        const LabelSpec& l = labels[idx];
        o.U8(uint32_t(l.name.size()));
        o.Text(l.name);
        o.U32(hashes[idx]);
        o.U32(uint32_t(l.start));
        o.U16(l.file);
        o.U8(l.ifDepth);
        o.U8(l.loopDepth);
    }
    return o.b;
}

std::vector<uint8_t> BuildConfig(const SettingsSpec& s) {
    Out o;
    o.Zero(16);
    o.U32(uint32_t(s.width));
    o.U32(uint32_t(s.height));
    o.U32(s.visible);
    o.Bytes(s.imageExt, 8);
    o.Bytes(s.soundExt, 4);
    o.U32(uint32_t(s.engineThread));
    o.U32(s.debug);
    o.U32(s.sound);
    o.U32(s.resizable);
    o.U32(s.caption);
    // Holds the place between caption and looseFirstUnpacked; without it the later fields would
    // shift by four bytes.
    o.U32(0);
    o.U32(s.looseFirstUnpacked);
    o.U32(s.looseFirstPacked);
    o.Zero(4);
    o.U16(uint32_t(s.title.size()));
    o.Text(s.title);
    return o.b;
}

std::vector<uint8_t> BuildCodeFile(const std::vector<InstrSpec>& instrs, const uint8_t key[4]) {
    Out ins, args, expr, lines;
    for (const InstrSpec& in : instrs) {
        ins.U8(in.cmd);
        // No argument offset is stored, so the arguments must lie in instruction order, and a
        // reader finds them by adding up these counts.
        ins.U8(uint32_t(in.args.size()));
        ins.U16(in.packed);
        lines.U32(in.line);
        for (const ArgSpec& a : in.args) {
            args.U8(a.paramId);
            args.U8(0);
            args.U8(a.type);
            args.U8(a.assignOp);
            if (a.isOperand) {
                args.U32(a.operand);
                args.U32(0);
            } else {
                args.U32(uint32_t(a.code.size()));
                // Taken before the append, so it is where this code starts within the expression
                // area. Codes of 5 and 3 bytes get offsets 0 and 5.
                args.U32(uint32_t(expr.b.size()));
                expr.Bytes(a.code.data(), a.code.size());
            }
        }
    }
    // Each area is scrambled separately, once complete; the header stays plain.
    for (Out* area : {&ins, &args, &expr, &lines}) ScrambleCodeArea(area->b, key);
    Out o;
    o.Zero(8);
    o.U32(uint32_t(instrs.size()));
    o.U32(uint32_t(ins.b.size()));
    o.U32(uint32_t(args.b.size()));
    o.U32(uint32_t(expr.b.size()));
    o.U32(uint32_t(lines.b.size()));
    o.Zero(4);
    // Same order as the sizes in the 32-byte header, from which the start of each area follows.
    for (Out* area : {&ins, &args, &expr, &lines}) o.Bytes(area->b.data(), area->b.size());
    return o.b;
}

std::vector<OutputFile> BuildScriptSet(const ScriptSet& set, const uint8_t* key) {
    // Must run before g_codeKey is read below; a caller's own key skips it. The key affects the
    // code files only, not the tables.
    if (!key) InitPackNameTableAndCodeKey();
    const uint8_t* k = key ? key : g_codeKey;
    std::vector<OutputFile> out;
    out.push_back({"tkbin\\tke.tbn", BuildErrorTexts(set.errorTexts)});
    out.push_back({"tkbin\\tkc.tbn", BuildCommandTable(set)});
    out.push_back({"tkbin\\tkt.tbn", BuildVarTable(set)});
    out.push_back({"tkbin\\tkt_list.tbn", BuildFileList(set)});
    out.push_back({"tkbin\\tkv.tbn", BuildVarDefinitions(set.vars)});
    out.push_back({"tkbin\\tkl.tbn", BuildLabels(set.labels)});
    out.push_back({"tkbin\\tkcfg.tbn", BuildConfig(set.settings)});
    for (const FileSpec& f : set.files) {
        char path[20];
        // The path uses the low 16 bits of the index, so indexes must differ within them or two
        // files get one path.
        CodeFilePath(uint16_t(f.index), path);
        out.push_back({path, BuildCodeFile(f.instrs, k)});
    }
    return out;
}

}  // namespace tkasm
