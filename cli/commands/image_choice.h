// The image that program and verify work with: loaded, checked against what the request allows,
// and placed at its flash addresses.
#ifndef TARNFLASH_CLI_COMMANDS_IMAGE_CHOICE_H
#define TARNFLASH_CLI_COMMANDS_IMAGE_CHOICE_H

#include <optional>

#include "command_line.h"
#include "commands/fast_session.h"
#include "image/image.h"

// The image at its addresses, or nullopt after the refusal was printed and the document finished.
std::optional<image::Image> chooseImage(const Request& request, FastSession& session);

#endif
