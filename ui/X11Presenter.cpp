/*
 * Sends the changed areas of the back buffer to the window over one of three paths. The
 * constructor allows shared memory or XPutImage only when cairo's pixel layout matches the
 * server's; otherwise it uses cairo-xlib. present gathers changed rectangles into pending_,
 * remakes the shared segment on a size change, and holds areas back while the server still reads
 * the segment. The segment and lastPut_ link present, segmentBusy and makeSegment.
 */
#include "ui/X11Presenter.h"

#include "ui/Frame.h"
#include "ui/X11ErrorTrap.h"

#include <cairo-xlib.h>
#include <cairo.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace r7qx::ui {
namespace {

// Reads the first byte of a 16-bit 1 in memory: it is 1 on a little-endian host.
bool littleEndian()
{
    const uint16_t probe = 1;
    uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// A cairo RGB24 pixel is a native 32-bit word 0x00RRGGBB: an X image of depth 24 with 32 bits
// a pixel, these masks and the host's byte order takes its bytes as they are.
bool takesCairoPixels(Visual* visual, int depth, int bitsPerPixel, int byteOrder)
{
    return visual && depth == 24 && bitsPerPixel == 32 && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF &&
           byteOrder == (littleEndian() ? LSBFirst : MSBFirst);
}

// Bits per pixel from the last listed format of this depth; 0 when none matches, which rules out
// both image paths.
int pixmapBitsPerPixel(Display* d, int depth)
{
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
    int bits = 0;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth)
            bits = formats[i].bits_per_pixel;
    if (formats)
        XFree(formats);
    return bits;
}

} // namespace

// Owns one shared-memory image; the destructor undoes only the steps makeSegment got through, so a
// half-built segment is released too.
struct X11Presenter::Shared {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    Display* display = nullptr;
    bool attached = false;

    ~Shared()
    {
        if (attached)
            XShmDetach(display, &info);
        if (image)
            XDestroyImage(image); // frees only the XImage: its data is the segment
        if (info.shmaddr)
            shmdt(info.shmaddr);
    }
};

X11Presenter::X11Presenter(Display* display, unsigned long window, void* visual, bool allowSharedMemory)
    : display_(display), window_(window), visual_(visual)
{
    auto* v = static_cast<Visual*>(visual);
    XVisualInfo wanted{};
    // Depth comes from the visual's own info; with no match it stays 0 and the path stays Cairo.
    wanted.visualid = v ? XVisualIDFromVisual(v) : 0;
    int count = 0;
    if (XVisualInfo* info = XGetVisualInfo(display_, VisualIDMask, &wanted, &count)) {
        depth_ = info[0].depth;
        XFree(info);
    }
    if (takesCairoPixels(v, depth_, pixmapBitsPerPixel(display_, depth_), ImageByteOrder(display_)))
        path_ = allowSharedMemory && XShmQueryExtension(display_) ? Path::SharedMemory : Path::PutImage;
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display_, window_, GCGraphicsExposures, &values);
}

X11Presenter::~X11Presenter()
{
    shared_.reset();
    if (gc_)
        XFreeGC(display_, static_cast<GC>(gc_));
}

bool X11Presenter::makeSegment(int width, int height)
{
    // The old segment is freed first, so a failed remake leaves none and present falls back to
    // PutImage.
    shared_.reset();
    auto s = std::make_unique<Shared>();
    s->display = display_;
    s->info.shmid = -1;
    s->image = XShmCreateImage(display_, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, nullptr,
                               &s->info, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!s->image)
        return false;
    const size_t bytes = static_cast<size_t>(s->image->bytes_per_line) * static_cast<size_t>(height);
    s->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (s->info.shmid < 0)
        return false;
    void* at = shmat(s->info.shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        shmctl(s->info.shmid, IPC_RMID, nullptr);
        return false;
    }
    s->info.shmaddr = s->image->data = static_cast<char*>(at);
    s->info.readOnly = False;
    // The one wait: whether the server could attach (a remote server cannot).
    Bool ok = False;
    const bool clean = runNotingXErrors(display_, [&] { ok = XShmAttach(display_, &s->info); });
    // Gone once both sides detach.
    shmctl(s->info.shmid, IPC_RMID, nullptr);
    if (!ok || !clean)
        return false;
    s->attached = true;
    shared_ = std::move(s);
    // A fresh segment has no put in flight, so segmentBusy reports it free.
    lastPut_ = 0;
    return true;
}

bool X11Presenter::segmentBusy()
{
    // lastPut_ is the request number of the last put that asked for a completion event. While the
    // server's processed count is below it, the segment may still be read.
    if (lastPut_ == 0 || LastKnownRequestProcessed(display_) >= lastPut_)
        return false;
    // Reads what has arrived without blocking; the completion event moves the count on.
    XEventsQueued(display_, QueuedAfterReading);
    return LastKnownRequestProcessed(display_) < lastPut_;
}

void X11Presenter::present(Frame& frame, bool whole)
{
    const std::vector<PixelRect>& changed = canvas_.update(frame);
    const int w = canvas_.width(), h = canvas_.height();
    if (w <= 0 || h <= 0 || !canvas_.surface())
        return;
    // An exposure or resize replaces whatever waited with the whole window.
    if (whole) {
        pending_.assign(1, PixelRect{0, 0, w, h});
    } else {
        for (const PixelRect& r : changed)
            pending_.push_back(r);
        // A long list of waiting areas is sent as one.
        if (pending_.size() > 64)
            pending_.assign(1, PixelRect{0, 0, w, h});
    }
    if (pending_.empty())
        return;
    if (path_ == Path::SharedMemory) {
        // A size change needs a new segment; if making it fails, the presenter keeps to XPutImage
        // from then on.
        if (!shared_ || shared_->image->width != w || shared_->image->height != h) {
            if (!makeSegment(w, h))
                path_ = Path::PutImage;
        } else if (segmentBusy()) {
            // The areas stay in pending_ and go out on a later turn, together with new ones.
            return;
        }
    }
    send(pending_);
    pending_.clear();
}

void X11Presenter::send(const std::vector<PixelRect>& areas)
{
    cairo_surface_t* surface = canvas_.surface();
    // Writes cairo's pending drawing into the image data before it is read.
    cairo_surface_flush(surface);
    auto* data = reinterpret_cast<char*>(cairo_image_surface_get_data(surface));
    const int stride = cairo_image_surface_get_stride(surface);
    const int w = canvas_.width(), h = canvas_.height();
    auto* gc = static_cast<GC>(gc_);
    ++stats_.presents;
    for (const PixelRect& a : areas) {
        ++stats_.areas;
        stats_.pixels += static_cast<uint64_t>(a.width) * static_cast<uint64_t>(a.height);
    }

    if (path_ == Path::SharedMemory) {
        XImage* image = shared_->image;
        // Copies each area row by row between the two strides at 4 bytes a pixel: x 10 and width 5
        // copy 20 bytes from byte 40 of each row.
        for (const PixelRect& a : areas)
            for (int y = a.y; y < a.y + a.height; ++y)
                std::memcpy(image->data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line) +
                                static_cast<size_t>(a.x) * 4,
                            data + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(a.x) * 4,
                            static_cast<size_t>(a.width) * 4);
        for (size_t i = 0; i < areas.size(); ++i) {
            const PixelRect& a = areas[i];
            const bool last = i + 1 == areas.size();
            // Only the last put asks for a completion event, and NextRequest gives the number that
            // put will carry.
            if (last)
                lastPut_ = NextRequest(display_);
            XShmPutImage(display_, window_, gc, image, a.x, a.y, a.x, a.y, static_cast<unsigned>(a.width),
                         static_cast<unsigned>(a.height), last ? True : False);
        }
    } else if (path_ == Path::PutImage) {
        // Wraps the back buffer without copying, using cairo's stride as bytes per line, only for
        // the duration of the puts.
        XImage* image = XCreateImage(display_, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, 0,
                                     data, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, stride);
        if (image) {
            for (const PixelRect& a : areas)
                XPutImage(display_, window_, gc, image, a.x, a.y, a.x, a.y, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height));
            image->data = nullptr; // the back buffer's
            XDestroyImage(image);
        }
    } else {
        cairo_surface_t* target = cairo_xlib_surface_create(display_, window_, static_cast<Visual*>(visual_), w, h);
        cairo_t* out = cairo_create(target);
        for (const PixelRect& a : areas)
            cairo_rectangle(out, a.x, a.y, a.width, a.height);
        cairo_clip(out);
        cairo_set_source_surface(out, surface, 0, 0);
        // Clipped to the union of the areas, SOURCE replaces window pixels rather than blending
        // with them.
        cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
        cairo_paint(out);
        cairo_destroy(out);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
    }
    // Sends the requests without waiting for the server.
    XFlush(display_);
}

} // namespace r7qx::ui
