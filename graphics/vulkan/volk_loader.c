/* The Vulkan loader, built into the graphics layer from the system's volk source. */
#include <volk.c>
