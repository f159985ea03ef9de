// Writes the demo game's images as RGBA PNG files: the title background, two
// sprites with soft edges, the backgrounds of the scenes, two characters, the
// wipe's rule image, the message-window panel, menu buttons and the clear
// sheets text is drawn on; and its sounds: the music (Ogg Vorbis) and a click
// (WAV).
//
//   mkdemo IMAGE_FOLDER SOUND_FOLDER
#include <png.h>

#include <algorithm>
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

// A room at morning: a wall, a window of sky and a floor.
Image Room() {
    Image img(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool window = x >= 380 && x < 580 && y >= 60 && y < 240;
            const bool frame = window && (x < 388 || x >= 572 || y < 68 || y >= 232 || (x >= 476 && x < 484));
            if (y >= 330) {
                img.Set(x, y, 120 + (x / 40 % 2) * 12, 80, 50, 255);
            } else if (frame) {
                img.Set(x, y, 240, 240, 230, 255);
            } else if (window) {
                img.Set(x, y, 130 + y / 4, 190, 250, 255);
            } else {
                img.Set(x, y, 230 - y / 8, 210 - y / 10, 170, 255);
            }
        }
    }
    return img;
}

// The sea under a bright sky, with a sand shore.
Image Sea() {
    Image img(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const double shore = 380 + 12 * std::sin(x / 50.0);
            if (y > shore) {
                img.Set(x, y, 225, 200, 150, 255);
            } else if (y > 220) {
                img.Set(x, y, 20, 90 + (y - 220) / 3, 160 + ((x + y) / 9 % 3) * 10, 255);
            } else {
                img.Set(x, y, 120 + y / 3, 180 + y / 8, 250, 255);
            }
        }
    }
    return img;
}

// A park: green grass, trees and a path.
Image Park() {
    Image img(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool tree = std::hypot((x % 160) - 80.0, y - 170.0) < 55 && y < 230;
            const bool trunk = (x % 160) >= 74 && (x % 160) < 86 && y >= 200 && y < 290;
            const bool path = y > 300 && std::abs(x - 320) < (y - 300) * 1.2;
            if (tree) {
                img.Set(x, y, 30, 120 + (x + y) % 20, 40, 255);
            } else if (trunk) {
                img.Set(x, y, 100, 70, 40, 255);
            } else if (path) {
                img.Set(x, y, 200, 180, 140, 255);
            } else if (y >= 260) {
                img.Set(x, y, 70, 160 + (y / 20 % 2) * 10, 60, 255);
            } else {
                img.Set(x, y, 160, 200, 245, 255);
            }
        }
    }
    return img;
}

// A standing figure: a head over a body in one colour, shaded at the edge.
Image Figure(int r, int g, int b) {
    Image img(160, 320);
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 160; ++x) {
            const double head = std::hypot(x - 80.0, y - 60.0) / 45.0;
            const double body = y >= 110 ? std::abs(x - 80.0) / (40.0 + (y - 110) * 0.18) : 9.0;
            const double d = std::min(head, body);
            if (d >= 1.0) continue;
            const double light = 1.0 - 0.4 * d;
            const int skin = head < 1.0 ? 1 : 0;
            img.Set(x, y, static_cast<int>((skin ? 250 : r) * light), static_cast<int>((skin ? 215 : g) * light),
                    static_cast<int>((skin ? 190 : b) * light), d > 0.94 ? 128 : 255);
        }
    }
    return img;
}

// The wipe's rule: dark at the left edge to light at the right, a little
// slanted, so the new scene sweeps in from the left.
Image Rule() {
    Image img(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int v = std::clamp((x + y / 4) * 255 / 760, 0, 255);
            img.Set(x, y, v, v, v, 255);
        }
    }
    return img;
}

// A menu button, or its highlight frame.
Image Button(bool highlight) {
    Image img(240, 36);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 240; ++x) {
            const bool border = x < 2 || y < 2 || x >= 238 || y >= 34;
            if (highlight) {
                if (border) img.Set(x, y, 255, 230, 120, 255);
            } else {
                img.Set(x, y, border ? 200 : 20, border ? 200 : 20, border ? 230 : 60 + y, border ? 255 : 200);
            }
        }
    }
    return img;
}

// One colour over the whole screen (the ending's fade).
Image Solid(int r, int g, int b) {
    Image img(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) img.Set(x, y, r, g, b, 255);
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
        {"bg_room.png", Room()},
        {"bg_sea.png", Sea()},
        {"bg_park.png", Park()},
        {"char_aoi.png", Figure(70, 90, 200)},
        {"char_ren.png", Figure(200, 70, 80)},
        {"rule_wipe.png", Rule()},
        {"button.png", Button(false)},
        {"button_hi.png", Button(true)},
        {"black.png", Solid(0, 0, 0)},
        {"sheet.png", Image(640, 480)},  // transparent, for headings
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
