#pragma once
// The Markdown language: what other subsystems may use.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/TMBInlineWeaver.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
