#pragma once

#include <string>
#include <vector>

namespace velkarin::wheelgen {

// How the wheel turns over time: a list of segments played one after the other. Speeds are in
// turns per second, positive clockwise on screen (the top of the wheel moves right).
class SpeedProfile {
public:
    // Parses "kind:args,kind:args,...":
    //   hold:DUR:SPEED         constant speed (negative turns backwards)
    //   ramp:DUR:FROM:TO       speed changes linearly from FROM to TO
    //   stop:DUR               standing still
    //   rock:DUR:AMP_DEG:PERIOD  swings back and forth by AMP_DEG degrees either side of the
    //                          angle it starts at, PERIOD seconds per swing cycle
    // Throws std::invalid_argument with a readable message on a malformed text.
    static SpeedProfile parse(const std::string& text);

    // A single segment turning at `speed` for `duration` seconds.
    static SpeedProfile constant(double speed, double duration);

    double duration() const;

    // Angle turned since t = 0, in turns. Past the end the wheel stands at its last angle.
    double turns_at(double t) const;

private:
    struct Segment {
        enum class Kind { Hold, Ramp, Rock } kind = Kind::Hold;
        double duration = 0.0;
        double a = 0.0;  // hold: speed; ramp: start speed; rock: amplitude in turns
        double b = 0.0;  // ramp: end speed; rock: period
    };
    static double turns_within(const Segment& s, double dt);

    std::vector<Segment> segments_;
};

}  // namespace velkarin::wheelgen
