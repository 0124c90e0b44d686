#include "interface/NativeWindowPicture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace
{
    struct DisplayCloser
    {
        void operator() (Display* display) const { XCloseDisplay (display); }
    };

    struct ImageDestroyer
    {
        void operator() (XImage* image) const { XDestroyImage (image); }
    };

    int IgnoreError (Display*, XErrorEvent*)
    {
        return 0;
    }

    // In a plug-in host the process may run under Xlib's default error handler, which ends it at any error: one from
    // a window that went meanwhile is taken here and the picture is simply not there.
    class IgnoredXErrors
    {
    public:
        explicit IgnoredXErrors (Display* connection) : display (connection), previous (XSetErrorHandler (IgnoreError)) {}
        ~IgnoredXErrors()
        {
            XSync (display, False);
            XSetErrorHandler (previous);
        }
        IgnoredXErrors (const IgnoredXErrors&) = delete;
        IgnoredXErrors& operator= (const IgnoredXErrors&) = delete;

    private:
        Display* display;
        XErrorHandler previous;
    };

    // One colour channel of a pixel, through the visual's mask, as 0..255.
    juce::uint8 Channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        const auto shift = std::countr_zero (mask);
        const auto top = mask >> shift;
        return (juce::uint8) (((pixel & mask) >> shift) * 255u / top);
    }
}

juce::Image CaptureNativeWindow (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return {};
    const auto handle = (Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    // A connection of our own: JUCE's is private to it, and the window's id is the server's, valid on any.
    const std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));
    if (display == nullptr || handle == 0)
        return {};
    const IgnoredXErrors ignored (display.get());

    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display.get(), handle, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};
    // XGetImage refuses any part of a window that lies off the screen.
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (display.get(), handle, attributes.root, 0, 0, &rootX, &rootY, &child);
    const juce::Rectangle<int> onScreen = juce::Rectangle<int> (rootX, rootY, attributes.width, attributes.height)
                                              .getIntersection ({ 0, 0, WidthOfScreen (attributes.screen),
                                                                  HeightOfScreen (attributes.screen) });
    if (onScreen.isEmpty())
        return {};

    const std::unique_ptr<XImage, ImageDestroyer> pixels (
        XGetImage (display.get(), handle, onScreen.getX() - rootX, onScreen.getY() - rootY,
                   (unsigned) onScreen.getWidth(), (unsigned) onScreen.getHeight(), AllPlanes, ZPixmap));
    if (pixels == nullptr)
        return {};

    juce::Image picture (juce::Image::RGB, onScreen.getWidth(), onScreen.getHeight(), false);
    const juce::Image::BitmapData rows (picture, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (pixels.get(), x, y);
            rows.setPixelColour (x, y, juce::Colour (Channel (pixel, pixels->red_mask), Channel (pixel, pixels->green_mask),
                                                     Channel (pixel, pixels->blue_mask)));
        }
    return picture;
}
