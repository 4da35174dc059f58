#include "controller-fixture.h"
