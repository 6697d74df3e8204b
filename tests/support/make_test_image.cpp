// Writes a reproducible test image, for the scripts that drive the programs:
//   make_test_image SIZE SEED FILE
// The bytes are those of randomBytes(SIZE, SEED), so a failure seen once can be seen again.
#include <cstdio>
#include <cstdlib>

#include "test_bytes.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_test_image SIZE SEED FILE\n");
        return 2;
    }
    const Bytes image = randomBytes(std::strtoul(argv[1], nullptr, 0),
                                    static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)));
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
