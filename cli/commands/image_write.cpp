/*
 * Hands an image to the engine as a list of address, pointer and size, to be programmed or
 * verified.
 */
#include "commands/image_write.h"

fastflash::Segments segmentsOf(const image::Image& image) {
    fastflash::Segments segments;
    // No bytes are copied, so the image must stay alive and unchanged while the segments are used.
    for (const image::Segment& s : image.segments) segments.push_back({s.address, s.bytes.data(), s.bytes.size()});
    return segments;
}

fastflash::Result writeImage(fastflash::Engine& engine, const BoardInfo& board, const image::Image& image,
                             Operation operation, const fastflash::Options& options) {
    const fastflash::Segments segments = segmentsOf(image);
    return operation == Operation::program ? engine.program(board, segments, options)
                                           : engine.verify(board, segments, options);
}
