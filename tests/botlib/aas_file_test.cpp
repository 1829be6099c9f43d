#include "botlib_fixture.h"
