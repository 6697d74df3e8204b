#include "commands/image_write.h"

fastflash::Result writeImage(fastflash::Engine& engine, const BoardInfo& board, const image::Image& image,
                             Operation operation, const fastflash::Options& options,
                             const std::function<void()>& afterEach) {
    fastflash::Result result = fastflash::Result::completed;
    for (const image::Segment& segment : image.segments) {
        result = operation == Operation::program ? engine.program(board, segment.bytes, segment.address, options)
                                                 : engine.verify(board, segment.bytes, segment.address, options);
        afterEach();
        if (result != fastflash::Result::completed && result != fastflash::Result::mismatch) break;
    }
    return result;
}
