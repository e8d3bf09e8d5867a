#pragma once

#include <QString>

// The account backend's origin. In production the built-in constant; a
// development build can point it elsewhere with TARVO_API_ORIGIN, read once.
QString apiOrigin();
