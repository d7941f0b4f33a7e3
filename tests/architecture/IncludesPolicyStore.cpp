// A header of the app library: reachable only from a target that links bvx_app.
#include "app/PlayPolicyStore.h"

int boundaryProbe() { return 0; }
