/*
 * Forwards to qv_imageNamed, so that function's name check and cache apply here.
 */
#include "sdk/core/theme/KYCImageConfig.h"

#include "sdk/core/theme/QVBundle.h"

ui::Image KYCImageConfig::imageForName(const std::string& name) const { return qv_imageNamed(name); }
