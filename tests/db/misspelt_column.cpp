// Compiled by the tests, not linked: a cell access that names a column no
// table declares must not compile. With RIGHT_NAME the same access names a
// declared column and compiles, which shows that the failure is the name's.
#include "db/tables.h"

str display_of(int row) {
#ifdef RIGHT_NAME
    return domains.get(row, "display");
#else
    return domains.get(row, "dispaly");
#endif
}
