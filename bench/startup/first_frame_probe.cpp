// Preloaded into a program under test (LD_PRELOAD) to time its first painted frame without
// changing the program. Qt's X11 backing store hands every painted frame to the X server through
// one of two libxcb calls; the first such call, once the server has carried it out, is the first
// frame on screen. Inert unless QF_BENCH_REPORT names a file.
//
// Environment:
//   QF_BENCH_REPORT    file that receives "first_frame_us=", "hwm_first_kb=", "cpu_gui_us=",
//                      "cpu_all_us=" and, later, "hwm_settled_kb=" lines
//   QF_BENCH_T0        wall-clock microseconds taken just before the program was executed
//   QF_BENCH_SETTLE_MS how long the program runs on after its first frame before its peak
//                      resident size is read and it is ended (default 2000)
//   QF_BENCH_SNAPSHOT  optional: a PPM file that receives the window as the server shows it
//                      right after the first frame
//   QF_BENCH_SMAPS     optional: a file that receives /proc/self/smaps at the first frame, to
//                      see which mappings the resident memory is in

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::atomic<bool> frameSeen{false};

long long nowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The process's peak resident size so far (VmHWM), in KiB.
long peakResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

void appendReport(const char* text) {
    const char* path = std::getenv("QF_BENCH_REPORT");
    if (FILE* report = std::fopen(path, "a")) {
        std::fputs(text, report);
        std::fclose(report);
    }
}

// Reads back what the server shows in the window: proof of what "the first frame" was.
void writeSnapshot(xcb_connection_t* connection, xcb_drawable_t window, const char* path) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry == nullptr) {
        return;
    }
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0U),
        nullptr);
    if (image == nullptr) {
        return;
    }
    // Depth 24 and 32 come as 32-bit little-endian pixels: blue, green, red, unused.
    const int length = xcb_get_image_data_length(image);
    if (length == width * height * 4) {
        if (FILE* out = std::fopen(path, "wb")) {
            std::fprintf(out, "P6\n%d %d\n255\n", width, height);
            const uint8_t* pixel = xcb_get_image_data(image);
            for (int i = 0; i < width * height; ++i, pixel += 4) {
                const uint8_t rgb[3] = {pixel[2], pixel[1], pixel[0]};
                std::fwrite(rgb, 1, 3, out);
            }
            std::fclose(out);
        }
    }
    std::free(image);
}

void copyFile(const char* from, const char* to) {
    FILE* in = std::fopen(from, "r");
    FILE* out = std::fopen(to, "w");
    char buffer[4096];
    size_t n = 0;
    while (in != nullptr && out != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        std::fwrite(buffer, 1, n, out);
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    if (out != nullptr) {
        std::fclose(out);
    }
}

void* settleThenExit(void*) {
    const char* settle = std::getenv("QF_BENCH_SETTLE_MS");
    const long milliseconds = settle != nullptr ? std::atol(settle) : 2000;
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    char line[64];
    std::snprintf(line, sizeof line, "hwm_settled_kb=%ld\n", peakResidentKiB());
    appendReport(line);
    _exit(0);
}

// Called after each hand-over of pixels; acts on the first one only.
void frameHandedOver(xcb_connection_t* connection, xcb_drawable_t drawable) {
    if (std::getenv("QF_BENCH_REPORT") == nullptr || frameSeen.exchange(true)) {
        return;
    }
    // A round trip: the server has drawn the frame once it answers a later request.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    const long long shown = nowMicroseconds();
    const char* start = std::getenv("QF_BENCH_T0");
    // Processor time up to the first frame: of the GUI thread (this one) and of all threads.
    timespec gui{};
    timespec all{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &gui);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
    char lines[192];
    std::snprintf(lines, sizeof lines,
                  "first_frame_us=%lld\nhwm_first_kb=%ld\ncpu_gui_us=%ld\ncpu_all_us=%ld\n",
                  start != nullptr ? shown - std::atoll(start) : -1, peakResidentKiB(),
                  gui.tv_sec * 1000000 + gui.tv_nsec / 1000,
                  all.tv_sec * 1000000 + all.tv_nsec / 1000);
    appendReport(lines);
    if (const char* snapshot = std::getenv("QF_BENCH_SNAPSHOT"); snapshot && *snapshot) {
        writeSnapshot(connection, drawable, snapshot);
    }
    if (const char* smaps = std::getenv("QF_BENCH_SMAPS"); smaps && *smaps) {
        copyFile("/proc/self/smaps", smaps);
    }
    pthread_t thread;
    pthread_create(&thread, nullptr, settleThenExit, nullptr);
    pthread_detach(thread);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// The shared-memory path, taken whenever the server offers MIT-SHM.
xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc,
                                    uint16_t total_width, uint16_t total_height, uint16_t src_x,
                                    uint16_t src_y, uint16_t src_width, uint16_t src_height,
                                    int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                                    uint8_t send_event, uint32_t shmseg, uint32_t offset) {
    // Qt's platform plugin brings libxcb-shm in privately (dlopen), out of RTLD_NEXT's reach.
    static const auto real = reinterpret_cast<decltype(&xcb_shm_put_image)>(
        dlsym(dlopen("libxcb-shm.so.0", RTLD_NOW | RTLD_NOLOAD), "xcb_shm_put_image"));
    const xcb_void_cookie_t cookie =
        real(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x,
             dst_y, depth, format, send_event, shmseg, offset);
    frameHandedOver(c, drawable);
    return cookie;
}

// Without MIT-SHM, frames go to a server pixmap first and are copied to the window.
xcb_void_cookie_t xcb_copy_area(xcb_connection_t* c, xcb_drawable_t src_drawable,
                                xcb_drawable_t dst_drawable, xcb_gcontext_t gc, int16_t src_x,
                                int16_t src_y, int16_t dst_x, int16_t dst_y, uint16_t width,
                                uint16_t height) {
    static const auto real = next<decltype(&xcb_copy_area)>("xcb_copy_area");
    const xcb_void_cookie_t cookie =
        real(c, src_drawable, dst_drawable, gc, src_x, src_y, dst_x, dst_y, width, height);
    frameHandedOver(c, dst_drawable);
    return cookie;
}
}
