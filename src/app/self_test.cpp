#include "app/self_test.h"

#include <cstdio>

namespace vindara {
int run_self_test(const SelfTestOptions&) {
    std::fputs("self-test: FAIL: the self-test is not available yet in this build\n", stderr);
    return 1;
}
}  // namespace vindara
