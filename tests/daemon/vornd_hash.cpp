// Test helper: prints the system crypt's hash of a password for a method
// prefix ("$y$" yescrypt, "$6$" SHA-512), with a fresh salt.
//   vornd-test-hash PREFIX PASSWORD
#include <crypt.h>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vornd-test-hash PREFIX PASSWORD\n");
        return 2;
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* hash = crypt_gensalt_rn(argv[1], 0, nullptr, 0, salt, sizeof salt)
                           ? crypt(argv[2], salt)
                           : nullptr;
    if (!hash || hash[0] == '*') {
        std::fprintf(stderr, "vornd-test-hash: crypt failed for %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", hash);
    return 0;
}
