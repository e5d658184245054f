#pragma once
// Drawing over cairo: geometry values, colours, raster images and vector display lists.

#include "TMBCore/platform/graphics/CairoHandles.h"
#include "TMBCore/platform/graphics/Color.h"
#include "TMBCore/platform/graphics/DisplayList.h"
#include "TMBCore/platform/graphics/Geometry.h"
#include "TMBCore/platform/graphics/Image.h"
