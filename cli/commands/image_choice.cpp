/*
 * Loads the image a request names and either returns it placed at its flash addresses or refuses
 * it. The checks run in order, and the first that fails goes through refuse, which prints the
 * reason and finishes the session. Only an accepted image is shifted by the offset, entered in the
 * document and described on the console.
 */
#include "commands/image_choice.h"

#include "exit_codes.h"
#include "image/image_file.h"

namespace {

// Three address bytes reach 16 MiB; no flash on these boards goes beyond.
constexpr std::uint64_t addressSpace = 16u << 20;

// The code is kept in the session by finish, so a caller that gets nullopt can return
// session.exitCode() without finishing again.
std::optional<image::Image> refuse(FastSession& session, int code, const std::string& why) {
    session.out().error("tarnflash-cli: " + why);
    session.finish(code, code == exitUsage ? "usage" : "image refused");
    return std::nullopt;
}

}  // namespace

std::optional<image::Image> chooseImage(const Request& request, FastSession& session) {
    image::ImageError error;
    std::optional<image::Image> loaded = image::load(request.imagePath, error);
    if (!loaded) return refuse(session, exitImageRefused, error.message);
    // A reference into loaded, so the address shift below changes the image that is returned.
    image::Image& image = *loaded;

    // An image without a bitstream header names no part and passes this check.
    if (image.header && !image::isArtix7Part(image.header->part) && !request.force)
        return refuse(session, exitImageRefused,
                      request.imagePath + ": the bitstream is for " + image.header->part +
                          ", not an Artix-7 device (--force programs it all the same)");
    if (request.offset && image.format == image::Format::intelHex)
        return refuse(session, exitUsage,
                      "--offset applies to raw and bitstream images; an Intel HEX file carries its addresses");
    if (image.segments.empty()) return refuse(session, exitImageRefused, request.imagePath + ": the image is empty");
    const std::uint64_t offset = request.offset.value_or(0);
    // Ending exactly at the limit is allowed. An offset of 0xFFF000 with an end address of 0x2000
    // gives 0x1001000, past 0x1000000, and is refused.
    if (offset + image.endAddress() > addressSpace)
        return refuse(session, exitImageRefused,
                      request.imagePath + ": the image would end at " + std::to_string(offset + image.endAddress()) +
                          ", beyond the 16 MiB that the flash's three address bytes reach");
    for (image::Segment& segment : image.segments) segment.address += static_cast<std::uint32_t>(offset);

    session.report()["image"] = {{"path", request.imagePath},
                                 {"format", image::formatName(image.format)},
                                 {"bytes", image.byteCount()},
                                 {"first_address", image.firstAddress()},
                                 {"end_address", image.endAddress()}};
    if (image.header)
        session.report()["image"]["bitstream"] = {{"design", image.header->design},
                                                  {"part", image.header->part},
                                                  {"date", image.header->date},
                                                  {"time", image.header->time},
                                                  {"payload_bytes", image.header->payloadLength}};
    session.out().info(image::describe(image));
    return loaded;
}
