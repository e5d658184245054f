#pragma once
// Text layout: attributed UTF-16 text, fonts through fontconfig, Unicode boundaries and bidi from ICU,
// shaping with HarfBuzz, typesetting into lines and glyph runs, and drawing lines onto cairo.

#include "TMBCore/platform/text/AttributedString.h"
#include "TMBCore/platform/text/Attributes.h"
#include "TMBCore/platform/text/Font.h"
#include "TMBCore/platform/text/Line.h"
#include "TMBCore/platform/text/TextBoundaries.h"
#include "TMBCore/platform/text/TextRange.h"
#include "TMBCore/platform/text/Typesetter.h"
