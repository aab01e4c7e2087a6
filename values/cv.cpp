// The conversion dispatch.
//
// Placeholder: nothing to start yet.
#include "values/cv.h"

int cv_init() { return 1; }
