/*
 * Shows a composed image in its window by one of three paths. PresentWindow marks the whole image
 * for update and hands it to PresentWindowImage, which makes the choice. The main window, when
 * fullscreen or maximised, is scaled into the shared frame buffer and centred; otherwise it is
 * scaled only if the image differs from the presented size. Other windows, and a main image of
 * matching size, are sent straight from the image's pixels. The scaled paths need the frame buffer
 * allocated for the current presented size beforehand.
 */
#include "render/present.h"

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/settings.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/window_record.h"
#include "core/utilities.h"
#include "pixel/scalers.h"
#include "platform/window_host.h"
#include "render/presented_frame.h"

namespace {

bool UseThreadedBilinear() { return g_cpuHasSse && g_allowSse; }

void ScaleBilinear(const CGRecord* image, bool presentationInstance) {
    // The scalers take source corners and target size times 100: a 1280 pixel wide image has its
    // last column at 127900.
    int32_t x1 = (image->mWidth - 1) * 100, y1 = (image->mHeight - 1) * 100;
    int32_t dw = g_presentWidth * 100, dh = g_presentHeight * 100;
    if (presentationInstance) {
        ScaleBilinearSharp(g_scaledFrameBuffer, image->mPixels, 0, 0, x1, y1, image->mWidth, image->mHeight, dw, dh,
                           SharpScaler::Presentation);
    } else if (UseThreadedBilinear()) {
        ScaleBilinearThreaded(g_scaledFrameBuffer, image->mPixels, 0, 0, x1, y1, image->mWidth, image->mHeight, dw, dh);
    } else {
        ScaleBilinearSharp(g_scaledFrameBuffer, image->mPixels, 0, 0, x1, y1, image->mWidth, image->mHeight, dw, dh);
    }
}

void ScaleNearest(const CGRecord* image) {
    ScaleNearestThreaded(g_scaledFrameBuffer, image->mPixels, 0, 0, image->mWidth - 1, image->mHeight - 1,
                         image->mWidth, image->mHeight, g_presentWidth, g_presentHeight);
}

void DrawScaledFrame(WindowRecord* window, int x, int y) {
    window->mBitmapInfo.mWidth = g_presentWidth;
    // A negative height marks a top-down bitmap, whose first row in memory is the top one.
    window->mBitmapInfo.mHeight = -g_presentHeight;
    plat::Windows().Present(window->mHwnd, g_scaledFrameBuffer, g_presentWidth, g_presentHeight,
                            static_cast<size_t>(g_presentWidth) * 4,
                            plat::RectI{0, 0, g_presentWidth, g_presentHeight}, x, y);
}

// The presented size can change apart from the buffer, so both are compared before each scaling;
// when they do not fit, the caller drops the frame instead of writing past the end.
bool FrameBufferFits() {
    size_t bytes = 0;
    return g_scaledFrameBuffer && CgBufferBytes(g_presentWidth, g_presentHeight, bytes) &&
           bytes <= g_scaledFrameBufferBytes;
}

}  // namespace

void PresentWindow(WindowRecord* window) {
    if (!window || !window->mLayerSet || window->mHwnd == plat::kNoWindow) return;
    // The composed image is the layer set's own record.
    auto* image = static_cast<CGRecord*>(window->mLayerSet->mPayload);
    if (!image || !image->mPixels) return;
    // The corners are inclusive: a width of 1280 ends at 1279, and PresentWindowImage gets the
    // size back as x1 - x0 + 1.
    image->mUpdateRect = Rect64{0, 0, image->mWidth - 1, image->mHeight - 1};
    PresentWindowImage(window, image);
    image->mChanged = 1;
}

void PresentWindowImage(WindowRecord* window, CGRecord* image) {
    if (QuitRequested() || !window || !image || !image->mPixels || window->mHwnd == plat::kNoWindow) return;
    const Rect64& u = image->mUpdateRect;
    int64_t dw = u.x1 - u.x0 + 1, dh = u.y1 - u.y0 + 1;
    // An empty update rectangle stops the scaled paths too, although they redraw the whole image
    // whatever the rectangle holds.
    if (dw <= 0 || dh <= 0 || g_presentWidth <= 0 || g_presentHeight <= 0) return;
    window->mBitmapInfo.mWidth = image->mWidth;
    window->mBitmapInfo.mHeight = -image->mHeight;
    const bool main = window->mIndex == 0;

    if (main && (g_fullscreen || g_maximised)) {
        // Centres the frame: an output width of 1920 and a presented width of 1440 leave 240 on
        // each side.
        g_presentOffsetX = (g_outputWidth - g_presentWidth) / 2;
        g_presentOffsetY = (g_outputHeight - g_presentHeight) / 2;
        if (!FrameBufferFits()) return;
        // Maximised without fullscreen is always bilinear; fullscreen needs both a scale mode
        // other than 0 and g_cpuBilinear equal to 1.
        bool bilinear = (g_scaleMode != 0 && g_cpuBilinear == 1) || (g_maximised && !g_fullscreen);
        if (bilinear) {
            ScaleBilinear(image, false);
        } else {
            // Fullscreen nearest, and fullscreen 1:1 whose host stretch is a
            // nearest stretch to the presented size as well.
            ScaleNearest(image);
        }
        DrawScaledFrame(window, g_presentOffsetX, g_presentOffsetY);
        return;
    }

    if (main) {
        // Clears the offset left by an earlier fullscreen or maximised frame, which other readers
        // would otherwise still apply.
        g_presentOffsetX = 0;
        g_presentOffsetY = 0;
        if (image->mWidth != g_presentWidth || image->mHeight != g_presentHeight) {
            if (!FrameBufferFits()) return;
            if (g_cpuBilinear == 1) {
                ScaleBilinear(image, g_engineThreadMode != 0);
            } else {
                ScaleNearest(image);
            }
            DrawScaledFrame(window, g_presentOffsetX + static_cast<int>(image->mX),
                            g_presentOffsetY + static_cast<int>(image->mY));
            return;
        }
    }

    // Unscaled: only the update rectangle; sub-windows have no letterbox offset.
    int offX = main ? g_presentOffsetX.load() : 0, offY = main ? g_presentOffsetY.load() : 0;
    // The target position moves with the rectangle, so an update starting at column 100 lands 100
    // columns into the image's place in the window.
    plat::Windows().Present(window->mHwnd, image->mPixels, image->mWidth, image->mHeight,
                            static_cast<size_t>(image->mWidth) * 4,
                            plat::RectI{static_cast<int>(u.x0), static_cast<int>(u.y0), static_cast<int>(dw),
                                        static_cast<int>(dh)},
                            static_cast<int>(image->mX + u.x0) + offX, static_cast<int>(image->mY + u.y0) + offY);
}
