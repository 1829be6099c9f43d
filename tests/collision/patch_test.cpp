#include "cm_fixture.h"
