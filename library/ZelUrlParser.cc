#include "library/ZelUrlParser.h"

const char *ZelUrlParser__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelUrlParser\"\n"
    "}";
