// Per-frame CPU cost of the wheel-video generator's picture (WheelScene::render), without the
// encoder, for the demo's picture and the benchmark videos' sizes. Prints the CPU milliseconds
// per frame of this process (rendering is single-threaded).
#include <chrono>
#include <cstdio>
#include <ctime>

#include "tools/speed_profile.h"
#include "tools/wheel_scene.h"

namespace {

using velkarin::wheelgen::SceneOptions;
using velkarin::wheelgen::SpeedProfile;
using velkarin::wheelgen::WheelScene;

// Each case renders this many frames, and both the speed profile's length and the per-frame
// averages are derived from it.
constexpr int FRAMES = 300;

// std::clock adds up the CPU time of the whole process, so only the difference between two calls
// says what the work in between cost.
double cpu_s() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Case {
    const char* name;
    int width;
    int height;
    double noise;
    double blur;
    double flicker;
};

// The wheel's centre lies marker_radius below the middle of the picture, which puts the top of the
// markers' circle exactly in the middle. At 640 x 480 the radius is 220, marker_radius 200 and the
// centre (320, 440), and 440 - 200 = 240 is half the height.
void measure(const Case& c) {
    SceneOptions o;
    o.width = c.width;
    o.height = c.height;
    o.radius = c.height / 2.0 - 20.0;
    o.marker_radius = o.radius - 20.0;
    o.center = {c.width / 2.0, c.height / 2.0 + o.marker_radius};
    o.markers = 2;
    o.start_turns = -0.25;
    o.noise = c.noise;
    o.blur = c.blur;
    o.flicker = c.flicker;
    WheelScene scene(o, SpeedProfile::constant(0.8, FRAMES / o.fps));
    const double wall_start =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double start = cpu_s();
    // One byte of every picture goes into the sum, and the sum is printed, so the rendering has a
    // visible result and cannot be dropped as unused work.
    long checksum = 0;
    for (int i = 0; i < FRAMES; ++i)
        checksum += scene.render(i).data[0];
    const double cpu = cpu_s() - start;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() -
        wall_start;
    std::printf("%-34s %5dx%-5d cpu_ms_per_frame=%.2f wall_ms_per_frame=%.2f (%ld)\n", c.name,
                c.width, c.height, cpu / FRAMES * 1000.0, wall / FRAMES * 1000.0, checksum % 7);
}

}  // namespace

int main() {
    const Case cases[] = {
        {"demo (noise 2, flicker, blur 0.3)", 640, 480, 2.0, 0.3, 0.02},
        {"plain", 640, 480, 0.0, 0.0, 0.0},
        {"benchmark video (noise 2)", 1280, 720, 2.0, 0.0, 0.0},
        {"benchmark video (noise 2)", 1920, 1080, 2.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
        measure(c);
    return 0;
}
