// A header that reaches up: refused as its sources are.
#pragma once

#include "stream/reader.h"
