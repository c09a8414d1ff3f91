#ifndef PELLANDRO_PLATFORM_H
#define PELLANDRO_PLATFORM_H

// Checks R's constants against the assumptions of the kernels; called once
// when the library is loaded.
void pellandro_check_platform();

#endif
