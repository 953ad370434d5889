/*
 * Reads a textual motion description into segments and integrates their speeds into an angle.
 * parse() and constant() fill the list; the queries only read it. turns_at() walks it from the
 * start, adding the whole turn of each finished segment and then the part of the running one, both
 * through turns_within(). No position is kept between calls, so times may be asked for in any
 * order.
 */
#include "speed_profile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace velkarin::wheelgen {

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // std::getline() yields no part after a closing separator, so it is added here: "hold:2:"
    // becomes three parts, and parse_number() rejects the empty last one.
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

double parse_number(const std::string& text, const std::string& segment) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Leftover text, as in "2s", is an error, and so are "inf" and "nan", which from_chars()
    // accepts.
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        throw std::invalid_argument("bad number '" + text + "' in profile segment '" + segment +
                                    "'");
    return value;
}

}  // namespace

SpeedProfile SpeedProfile::parse(const std::string& text) {
    SpeedProfile profile;
    for (const std::string& item : split(text, ',')) {
        const std::vector<std::string> f = split(item, ':');
        const std::string& kind = f.front();
        // The count includes the kind, so hold needs 3 fields and its message asks for 2 numbers.
        // Call it before indexing f.
        const auto need = [&](std::size_t n) {
            if (f.size() != n)
                throw std::invalid_argument("profile segment '" + item + "' needs " +
                                            std::to_string(n - 1) + " numbers");
        };
        Segment s;
        if (kind == "hold") {
            need(3);
            s.kind = Segment::Kind::Hold;
            s.a = parse_number(f[2], item);
        } else if (kind == "stop") {
            need(2);
            s.kind = Segment::Kind::Hold;
        } else if (kind == "ramp") {
            need(4);
            s.kind = Segment::Kind::Ramp;
            s.a = parse_number(f[2], item);
            s.b = parse_number(f[3], item);
        } else if (kind == "rock") {
            need(4);
            s.kind = Segment::Kind::Rock;
            s.a = parse_number(f[2], item) / 360.0;
            s.b = parse_number(f[3], item);
            if (s.b <= 0.0)
                throw std::invalid_argument("rock period must be positive in '" + item + "'");
        } else {
            throw std::invalid_argument("unknown profile segment '" + item +
                                        "' (hold, ramp, stop or rock)");
        }
        s.duration = parse_number(f[1], item);
        if (s.duration <= 0.0)
            throw std::invalid_argument("segment duration must be positive in '" + item + "'");
        profile.segments_.push_back(s);
    }
    return profile;
}

SpeedProfile SpeedProfile::constant(double speed, double duration) {
    SpeedProfile profile;
    profile.segments_.push_back({Segment::Kind::Hold, duration, speed, 0.0});
    return profile;
}

double SpeedProfile::duration() const {
    double total = 0.0;
    for (const Segment& s : segments_)
        total += s.duration;
    return total;
}

double SpeedProfile::turns_within(const Segment& s, double dt) {
    switch (s.kind) {
        case Segment::Kind::Hold:
            return s.a * dt;
        case Segment::Kind::Ramp:
            // Integral of the linear speed: ramp:2:0.5:2 turns 0.5 * 2 + 0.5 * 1.5 / 2 * 4 = 2.5
            // over its full length.
            return s.a * dt + 0.5 * (s.b - s.a) / s.duration * dt * dt;
        case Segment::Kind::Rock:
            // The sine starts at 0, so the angle joins on without a jump. A rock cut off in
            // mid-swing leaves later segments starting from that angle.
            return s.a * std::sin(2.0 * std::numbers::pi * dt / s.b);
    }
    return 0.0;
}

double SpeedProfile::turns_at(double t) const {
    double turns = 0.0;
    double start = 0.0;
    for (const Segment& s : segments_) {
        // A time on a boundary belongs to the next segment; a negative time gives 0 turns.
        if (t < start + s.duration)
            return turns + turns_within(s, std::max(0.0, t - start));
        turns += turns_within(s, s.duration);
        start += s.duration;
    }
    return turns;
}

}  // namespace velkarin::wheelgen
