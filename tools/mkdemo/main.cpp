// Writes the demo game's images: a background, two sprites with soft edges,
// a message-window panel and the clear sheet its text is drawn on, as RGBA
// PNG files; and its sounds: the music (Ogg Vorbis) and a click (WAV).
//
//   mkdemo IMAGE_FOLDER SOUND_FOLDER
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demo_sounds.h"
#include "support/sound_makers.h"

namespace {

struct Image {
    int w, h;
    std::vector<uint8_t> rgba;
    Image(int width, int height) : w(width), h(height), rgba(static_cast<size_t>(width) * height * 4, 0) {}
    void Set(int x, int y, int r, int g, int b, int a) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<uint8_t>(r);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(b);
        p[3] = static_cast<uint8_t>(a);
    }
};

bool WritePng(const std::string& path, const Image& image) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.w), static_cast<png_uint_32>(image.h), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.h; ++y) png_write_row(png, image.rgba.data() + static_cast<size_t>(y) * image.w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && wrote;
}

// A dusk sky over hills.
Image Background() {
    Image img(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            double t = y / 479.0;
            int r = static_cast<int>(40 + 180 * t), g = static_cast<int>(30 + 70 * t), b = static_cast<int>(110 - 40 * t);
            double hill = 360 + 40 * std::sin(x / 90.0) + 20 * std::sin(x / 31.0);
            if (y > hill) {
                r = 20 + (y - static_cast<int>(hill)) / 6;
                g = 50 + (x % 64 < 32 ? 10 : 0);
                b = 40;
            }
            img.Set(x, y, r, g, b, 255);
        }
    }
    return img;
}

// A round sprite whose edge fades out.
Image Sprite(int r, int g, int b) {
    Image img(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            double d = std::hypot(x - 31.5, y - 31.5);
            double a = d < 26 ? 1.0 : (d < 31 ? (31 - d) / 5 : 0.0);
            double light = 1.0 - 0.5 * std::hypot(x - 22.0, y - 22.0) / 40.0;
            img.Set(x, y, static_cast<int>(r * light), static_cast<int>(g * light), static_cast<int>(b * light),
                    static_cast<int>(a * 255));
        }
    }
    return img;
}

// The message-window panel; the script shows it half transparent.
Image Panel() {
    Image img(600, 120);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 600; ++x) {
            bool border = x < 3 || y < 3 || x >= 597 || y >= 117;
            if (border) {
                img.Set(x, y, 230, 230, 255, 255);
            } else {
                img.Set(x, y, 10, 10, 40 + y / 4, 255);
            }
        }
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdemo IMAGE_FOLDER SOUND_FOLDER\n");
        return 2;
    }
    std::string out = argv[1];
    struct Item {
        const char* name;
        Image image;
    } items[] = {
        {"bg_title.png", Background()},
        {"sprite_red.png", Sprite(250, 90, 80)},
        {"sprite_blue.png", Sprite(90, 140, 250)},
        {"msg_window.png", Panel()},
        {"msg_text.png", Image(580, 100)},  // transparent
    };
    for (const Item& item : items) {
        std::string path = out + "/" + item.name;
        if (!WritePng(path, item.image)) {
            std::fprintf(stderr, "mkdemo: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    support::WaveSpec click;
    click.bits = 16;
    click.rate = demo::kSoundRate;
    const std::string sounds = argv[2];
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"bgm_chord.ogg", support::MakeOgg(demo::ChordSamples(), demo::kSoundRate, 1)},
        {"click.wav", support::MakeWave(click, support::Pcm16Bytes(demo::ClickSamples()))},
    };
    for (const auto& file : files) {
        const std::string path = sounds + "/" + file.name;
        if (!WriteFile(path, file.bytes)) {
            std::fprintf(stderr, "mkdemo: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
