// baloot: the Baloot room server. It reads "baloot/server.json" (and the
// room files beside it) from the working directory; see start.h.
#include "servers/games/baloot/start.h"

int main(int argc, char** argv) { return baloot::start::Main(argc, argv); }
