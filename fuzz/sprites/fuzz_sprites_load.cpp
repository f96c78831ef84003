// The sprite and move-list definitions of a scene script are content: any
// bytes must load without crashing or touching memory out of bounds. The
// loaded records are then drawn into and warped, which must stay inside
// their buffers too.

#include <cstddef>
#include <cstdint>

#include "sprites/sprites_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    sprites_reset();
    sprites_load_text({data, size});
    for (MoveList& list : movelist_list()) {
        movelist_build_map(list, list.width * 3, 1.0f, 1.0f, true);
        movelist_warp(list, list.map2, 1000);
        movelist_warp_portable(list, list.map1, 32767);
    }
    sprites_reset();
    return 0;
}
