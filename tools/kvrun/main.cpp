// kvrun: runs a KVLIB script, or statements read from standard input (see
// kvrun.cpp).
#include "tools/kvrun/kvrun.hpp"

int main(int argc, char** argv) {
    return kv::kvrun::run(argc, argv);
}
