#pragma once
// Drawing types the registry entries carry (colour and font attributes).
#include "platform/widgets/tcolor.h"
#include "platform/widgets/tfont.h"
