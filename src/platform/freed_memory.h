#pragma once

// Hands memory the program has freed back to the system. Replacing a large
// node list frees a lot at once, and the C library keeps freed pages for
// later use: without this the resident size stays at the start-up's peak.
void returnFreedMemory();
