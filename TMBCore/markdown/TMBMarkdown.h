#pragma once
// The Markdown language: what other subsystems may use.

#include "TMBCore/markdown/TMBBlockAtlas.h"
#include "TMBCore/markdown/TMBChangeHunks.h"
#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/markdown/TMBInlineWeaver.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
