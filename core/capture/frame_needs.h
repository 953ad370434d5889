#pragma once

#include <memory>
#include <opencv2/core/types.hpp>
#include <vector>

#include "core/capture/frame_queue.h"
#include "core/capture/part_analysis.h"
#include "core/capture/picture_memory.h"

namespace velkarin {

// What the owner of a capture worker needs of the frames it stores (see
// CaptureWorker::set_frame_needs). Values, and the display's memory shared; any thread.
struct FrameNeeds {
    // At least 1: counting reads only the sensor region of this side (sensor_region in
    // detection), so a frame may be stored as a part of its picture that covers the region.
    // 0: whole pictures.
    int sensor_size_px = 0;
    // Not empty: besides the part, the picture is shown in an area of this size, so the worker
    // may store it at the size it is shown at (fit_to_area) where that is smaller than the
    // picture, converted as the window would scale it (`high_quality`). Empty: nobody looks.
    cv::Size display_area{};
    bool high_quality = false;
    // Not null, with a display area: where the display takes its pictures from. The worker may
    // then make the picture at the size it is shown at in a block of it, as 32-bit pixels
    // (0xffRRGGBB), at any scale, enlarged too; where the memory has no block free, as without
    // it.
    std::shared_ptr<PictureMemory> memory{};
    // Not null, with a sensor region: run on each part the worker stores, on its thread, and
    // handed on with the frame (CapturedFrame::analysis).
    std::shared_ptr<const PartAnalyser> analyser{};

    bool operator==(const FrameNeeds&) const = default;
};

// Runs the owner's analyser (`needs.analyser`) on a frame stored as a part and keeps what it
// made in `frame.analysis`; nothing for a whole picture or without an analyser. A failure of the
// analyser leaves the frame without an analysis: the owner then does the work itself and meets
// the failure there. The capture worker's thread, before the frame is queued.
void analyse_part(const FrameNeeds& needs, CapturedFrame& frame);

// The size at which an image of `image` pixels is shown in a video area of `area_width` x
// `area_height`: the largest that keeps the aspect ratio and fits, each side truncated towards
// zero (the side that limits the scale comes out as the area's own). An area with a side under
// 10 pixels is not laid out yet and counts as 640 x 480. A picture shown at its fitted size
// fits the same area again at scale 1.
struct DisplayFit {
    cv::Size size;
    double scale = 1.0;
};
DisplayFit fit_to_area(cv::Size image, int area_width, int area_height);

// The source index that nearest-neighbour scaling reads for each of `scaled_size` indices from
// `source_size` ones, exactly as cv::resize with cv::INTER_NEAREST picks them.
std::vector<int> nearest_sources(int scaled_size, int source_size);

}  // namespace velkarin
