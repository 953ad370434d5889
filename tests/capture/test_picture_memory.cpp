// The display's memory for pictures: blocks lent as images, back when the last image sharing one
// goes, kept for the next pictures of the same size, never more lent than allowed, from any
// thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/capture/picture_memory.h"
#include "tests/support/heap_picture_memory.h"

using namespace velkarin;

namespace {

// Blocks on the heap, counted as they are made and let go; a maker that may refuse.
struct Blocks {
    struct Counts {
        std::atomic<int> made{0};
        std::atomic<int> gone{0};
        std::atomic<std::size_t> last_bytes{0};
        std::atomic<bool> refuse{false};
    };
    class HeapBlock : public velkarin::testing::HeapPictureBlock {
    public:
        HeapBlock(std::size_t bytes, std::shared_ptr<Counts> counts)
            : HeapPictureBlock(bytes), counts_(std::move(counts)) {}
        ~HeapBlock() override { ++counts_->gone; }

    private:
        std::shared_ptr<Counts> counts_;
    };

    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

    std::shared_ptr<PictureMemory> memory(int max_blocks) const {
        return PictureMemory::make(
            [counts = counts](std::size_t bytes) -> std::unique_ptr<PictureMemory::Block> {
                if (counts->refuse)
                    return nullptr;
                ++counts->made;
                counts->last_bytes = bytes;
                return std::make_unique<HeapBlock>(bytes, counts);
            },
            max_blocks);
    }
};

}  // namespace

TEST(PictureMemory, APictureIsLentUntilTheLastImageSharingItGoesAndItsBlockIsKept) {
    Blocks blocks;
    const std::shared_ptr<PictureMemory> memory = blocks.memory(4);
    const std::uint8_t* first_pixels = nullptr;
    {
        cv::Mat picture = memory->picture({33, 7});
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture.type(), CV_8UC4);
        EXPECT_EQ(picture.size(), cv::Size(33, 7));
        // Rows of 132 bytes start 192 bytes apart, at whole 64-byte lines.
        EXPECT_EQ(picture.step[0], 192u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(picture.data) % PictureMemory::ROW_ALIGN, 0u);
        EXPECT_EQ(blocks.counts->last_bytes, 192u * 7u + PictureMemory::SLACK_BYTES);
        first_pixels = picture.data;
        picture.setTo(cv::Scalar(1, 2, 3, 255));
        // The block is found from the picture and its copies, not from a region or a clone.
        const cv::Mat shared = picture;
        EXPECT_NE(memory->block_of(picture), nullptr);
        EXPECT_EQ(memory->block_of(shared), memory->block_of(picture));
        EXPECT_EQ(memory->block_of(picture(cv::Rect(1, 1, 4, 4))), nullptr);
        EXPECT_EQ(memory->block_of(picture.clone()), nullptr);
        EXPECT_EQ(memory->block_of(cv::Mat(7, 33, CV_8UC4)), nullptr);
        picture.release();
        EXPECT_EQ(memory->lent(), 1);
    }
    EXPECT_EQ(memory->lent(), 0);
    EXPECT_EQ(blocks.counts->gone, 0);
    // The next picture of that size takes the same block, as its last user left it.
    const cv::Mat again = memory->picture({33, 7});
    EXPECT_EQ(again.data, first_pixels);
    EXPECT_EQ(again.at<cv::Vec4b>(6, 32), cv::Vec4b(1, 2, 3, 255));
    EXPECT_EQ(blocks.counts->made, 1);
    // Another memory's blocks are not this one's.
    Blocks other;
    EXPECT_EQ(other.memory(1)->block_of(again), nullptr);
}

TEST(PictureMemory, NoMoreThanItsBlocksAreLentAndAMakerThatFailsGivesNone) {
    Blocks blocks;
    const std::shared_ptr<PictureMemory> memory = blocks.memory(2);
    cv::Mat first = memory->picture({8, 8});
    const cv::Mat second = memory->picture({8, 8});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first.data, second.data);
    EXPECT_TRUE(memory->picture({8, 8}).empty());
    EXPECT_EQ(memory->lent(), 2);
    first.release();
    EXPECT_FALSE(memory->picture({8, 8}).empty());

    EXPECT_TRUE(memory->picture({0, 8}).empty());
    Blocks refusing;
    refusing.counts->refuse = true;
    const std::shared_ptr<PictureMemory> none = refusing.memory(2);
    EXPECT_TRUE(none->picture({8, 8}).empty());
    EXPECT_EQ(none->lent(), 0);
}

TEST(PictureMemory, ANewSizeLetsTheBlocksOfTheOldOneGo) {
    Blocks blocks;
    const std::shared_ptr<PictureMemory> memory = blocks.memory(4);
    memory->picture({16, 9}).release();  // kept
    cv::Mat still_lent = memory->picture({16, 9});
    memory->picture({16, 9}).release();
    EXPECT_EQ(blocks.counts->made, 2);
    EXPECT_EQ(blocks.counts->gone, 0);

    const cv::Mat larger = memory->picture({32, 18});
    ASSERT_FALSE(larger.empty());
    EXPECT_EQ(blocks.counts->gone, 1);  // the kept one
    still_lent.release();
    EXPECT_EQ(blocks.counts->gone, 2);  // of the old size: not kept
    EXPECT_EQ(memory->lent(), 1);
}

TEST(PictureMemory, PicturesOutliveTheMemorysOwner) {
    Blocks blocks;
    std::shared_ptr<PictureMemory> memory = blocks.memory(2);
    const std::weak_ptr<PictureMemory> watch = memory;
    cv::Mat picture = memory->picture({4, 4});
    memory.reset();
    ASSERT_FALSE(watch.expired());
    picture.setTo(cv::Scalar::all(9));
    EXPECT_EQ(picture.at<cv::Vec4b>(3, 3), cv::Vec4b(9, 9, 9, 9));
    picture.release();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(blocks.counts->gone, 1);
}

TEST(PictureMemory, PicturesTakenAndLetGoOnManyThreadsAllComeBack) {
    Blocks blocks;
    const std::shared_ptr<PictureMemory> memory = blocks.memory(3);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&memory, &taken] {
            for (int i = 0; i < 2000; ++i) {
                cv::Mat picture = memory->picture({64, 48});
                if (picture.empty())
                    continue;
                ++taken;
                // Handed to another thread, which lets it go.
                std::thread([held = picture] {
                    static_cast<void>(held.at<cv::Vec4b>(0, 0));
                }).join();
                EXPECT_LE(memory->lent(), 3);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(memory->lent(), 0);
    EXPECT_LE(blocks.counts->made, 3);
}
