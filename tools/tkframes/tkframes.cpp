// Builds a multi-frame JPEG container from JPEG files, scrambled as the
// player reads them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/jpeg_frames_builder.h"

namespace {

const char kUsage[] =
    "usage: tkframes -o FILE [--alpha] [--values V1,V2,V3] COLOUR.jpg[+ALPHA.jpg] ...\n"
    "\n"
    "Writes FILE: one frame per argument, in order, each a colour JPEG with an\n"
    "optional greyscale JPEG for its alpha after a '+'. --alpha sets the alpha\n"
    "flag (every frame must then have an alpha JPEG); --values sets the three\n"
    "header values scripts can read. The file is written to a temporary file\n"
    "and renamed.\n"
    "\n"
    "example: tkframes -o game/walk.tkj --values 12,0,0 w0.jpg w1.jpg w2.jpg\n";

// Replaces whatever out held with the file's bytes. An empty file counts as read, which matters
// for alpha images, since main treats empty alpha data as no alpha.
bool ReadFile(const std::string& path, support::Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Needs exactly three integers joined by commas, in decimal, hex or octal as strtol's base 0
// allows. Values are stored as they are parsed, so a failure can leave the earlier ones changed;
// main exits in that case.
bool ParseValues(const char* text, int32_t (&values)[3]) {
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text, &end, 0);
        if (errno != 0 || end == text || v < INT32_MIN || v > INT32_MAX) return false;
        values[i] = static_cast<int32_t>(v);
        // The first two numbers must stop at a comma, and parsing resumes just after it. The third
        // must stop at the end of the text. For "12,0,0" the first pass stores 12 and moves on to
        // "0,0", while "1,2" fails at i = 1.
        if (i < 2) {
            if (*end != ',') return false;
            text = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    support::JpegFramesSpec spec;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--alpha") {
            spec.alphaFlag = 1;
        } else if (arg == "--values" && i + 1 < argc) {
            if (!ParseValues(argv[++i], spec.header)) {
                std::fprintf(stderr, "tkframes: --values needs three integers, e.g. 1,2,3\n");
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            // This test comes after the known options, so a misspelt option, or one whose value is
            // missing, is rejected here instead of being opened as an image.
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            support::JpegFrameSpec frame;
            // The first '+' splits the argument: "w0.jpg+a0.jpg" has it at index 6, giving
            // "w0.jpg" and "a0.jpg". Without a '+', find returns npos and the substr below yields
            // the whole argument.
            const size_t plus = arg.find('+');
            const std::string colour = arg.substr(0, plus);
            if (!ReadFile(colour, frame.colour)) {
                std::fprintf(stderr, "tkframes: cannot read %s\n", colour.c_str());
                return 1;
            }
            // The npos test has to come first: npos + 1 wraps to 0, so the colour file would be
            // read again as its own alpha.
            if (plus != std::string::npos && !ReadFile(arg.substr(plus + 1), frame.alpha)) {
                std::fprintf(stderr, "tkframes: cannot read %s\n", arg.substr(plus + 1).c_str());
                return 1;
            }
            // Frames keep the order of the arguments, and the move hands over the image bytes
            // without copying them.
            spec.frames.push_back(std::move(frame));
        }
    }
    if (output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // This check waits until the loop is over because --alpha may follow some or all of the frames
    // it applies to.
    if (spec.alphaFlag == 1) {
        for (const support::JpegFrameSpec& f : spec.frames) {
            if (f.alpha.empty()) {
                std::fprintf(stderr, "tkframes: --alpha needs an alpha JPEG for every frame\n");
                return 2;
            }
        }
    }
    const support::Bytes bytes = support::BuildJpegFrames(spec);
    const std::string temporary = output + ".tmp";
    {
        // The inner block closes the stream before the rename below, which Windows may refuse for
        // an open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed write leaves the stream in a failed state and flush pushes out what is still
        // buffered, so this one test catches errors from both steps.
        if (!out.flush()) {
            std::fprintf(stderr, "tkframes: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    std::error_code error;
    // The error_code form reports a failure instead of throwing, which lets the code below remove
    // the temporary file and print the reason.
    std::filesystem::rename(temporary, output, error);
    if (error) {
        std::fprintf(stderr, "tkframes: cannot write %s: %s\n", output.c_str(), error.message().c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
