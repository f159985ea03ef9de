// Writes the demo game's images as RGBA PNG files: the title background, two
// sprites with soft edges, the backgrounds of the scenes, two characters, the
// wipe's rule image, the message-window panel, menu buttons and the clear
// sheets text is drawn on, a small television; its sounds: the music (Ogg
// Vorbis) and a click (WAV); and the memory the television plays (Ogg
// Theora), written as "memory.ogv" into MOVIE_FOLDER.
//
//   mkdemo IMAGE_FOLDER SOUND_FOLDER MOVIE_FOLDER
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demo_sounds.h"
#include "support/sound_makers.h"
#include "support/theora_maker.h"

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

// One colour over the whole screen (the ending's fade) or a smaller image.
Image Solid(int r, int g, int b, int w = 640, int h = 480) {
    Image img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) img.Set(x, y, r, g, b, 255);
    }
    return img;
}

// A small television: a dark wooden cabinet with a hole for the picture
// (kTvScreenX, kTvScreenY; the movie's size), two knobs and short legs.
constexpr int kTvScreenX = 20, kTvScreenY = 16;
Image Television() {
    Image img(200, 168);
    for (int y = 0; y < 168; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool leg = y >= 150 && ((x >= 24 && x < 36) || (x >= 164 && x < 176));
            if (y >= 150 && !leg) continue;
            const bool screen = x >= kTvScreenX && x < kTvScreenX + demo::kMovieWidth && y >= kTvScreenY &&
                                y < kTvScreenY + demo::kMovieHeight;
            if (screen) continue;
            const bool knob = x >= 184 && x < 194 && (std::abs(y - 40) < 5 || std::abs(y - 70) < 5);
            const bool rim = x >= kTvScreenX - 3 && x < kTvScreenX + demo::kMovieWidth + 3 && y >= kTvScreenY - 3 &&
                             y < kTvScreenY + demo::kMovieHeight + 3;
            if (knob) {
                img.Set(x, y, 200, 190, 160, 255);
            } else if (rim) {
                img.Set(x, y, 30, 30, 34, 255);
            } else {
                const int grain = (x * 7 + y * 3) % 23 < 3 ? 12 : 0;
                img.Set(x, y, 110 - grain, 70 - grain, 40, 255);
            }
        }
    }
    return img;
}

// Frame k of the memory: two friends walking toward each other along a
// shore at sunset, the sun sinking and the waves rolling in.
uint32_t MemoryPixel(int k, int x, int y) {
    auto rgb = [](int r, int g, int b) {
        return uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 | uint32_t(std::clamp(b, 0, 255));
    };
    const int w = demo::kMovieWidth;
    // The friends: a blue figure from the left, a red one from the right.
    const double meet = double(k) / demo::kMovieFrames;
    const double figures[2][4] = {{24 + 44 * meet, 70, 90, 200}, {w - 24 - 44 * meet, 200, 70, 80}};
    for (const auto& f : figures) {
        const double dx = x - f[0];
        const bool head = std::hypot(dx, y - 74.0) < 4.5;
        const bool body = y >= 78 && y < 98 && std::abs(dx) < 3.5 + (y - 78) * 0.12;
        if (head) return rgb(250, 215, 190);
        if (body) return rgb(int(f[1]), int(f[2]), int(f[3]));
    }
    const double sunY = 34 + 0.4 * k;
    if (y < 62) {
        if (std::hypot(x - 100.0, y - sunY) < 13) return rgb(255, 240, 170);
        return rgb(250 - y, 150 + y / 2, 120 + y);
    }
    if (y < 92) {
        const double wave = std::sin((x + 3.0 * k) / 7.0 + y * 0.9);
        const int glint = std::abs(x - 100) < 14 - (y - 62) / 4 && wave > 0.3 ? 80 : 0;
        return rgb(30 + glint + int(20 * wave), 80 + glint + y / 2, 150 + glint / 2 + int(15 * wave));
    }
    return rgb(220 - (y - 92), 190 - (y - 92), 140);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkdemo IMAGE_FOLDER SOUND_FOLDER MOVIE_FOLDER\n");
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
        {"tv_frame.png", Television()},
        {"tv_screen.png", Solid(0, 0, 0, demo::kMovieWidth, demo::kMovieHeight)},  // the movie's layer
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
    // The movie's sound is never played; it is there so that a script can
    // follow the movie by its sample position.
    support::TheoraSpec memory;
    memory.width = demo::kMovieWidth;
    memory.height = demo::kMovieHeight;
    memory.frames = demo::kMovieFrames;
    memory.quality = 48;
    memory.audioRate = demo::kSoundRate;
    memory.pixel = MemoryPixel;
    const std::vector<uint8_t> movie = support::MakeTheoraMovie(memory);
    const std::string moviePath = std::string(argv[3]) + "/memory.ogv";
    if (movie.empty() || !WriteFile(moviePath, movie)) {
        std::fprintf(stderr, "mkdemo: cannot write %s\n", moviePath.c_str());
        return 1;
    }
    return 0;
}
