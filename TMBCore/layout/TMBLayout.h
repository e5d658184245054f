#pragma once
// Flow layout: what other subsystems may use. The owner index ties the parse tree to the writing text;
// the writing typography attributes the writing text; assets reserve the boxes of images and formulas;
// paragraphs, text blocks and tables are laid out with caret and selection geometry in any direction;
// prepared assets are placed on their lines; the flow frame stacks every item, answers hit tests and
// selection geometry, and the writing presentation adds decorations, marks, cards, proposal boxes, the
// selection and the caret, drawn by TMBPresentationDrawing.h. TMBWritingHTML.h writes the HTML page.

#include "TMBCore/layout/TMBDirectionalGeometry.h"
#include "TMBCore/layout/TMBFlowAssetPlacement.h"
#include "TMBCore/layout/TMBFlowAssets.h"
#include "TMBCore/layout/TMBFlowFrame.h"
#include "TMBCore/layout/TMBFlowHitTesting.h"
#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/layout/TMBParagraphLayout.h"
#include "TMBCore/layout/TMBProposalOverlay.h"
#include "TMBCore/layout/TMBTableLayout.h"
#include "TMBCore/layout/TMBTextBlockLayout.h"
#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/layout/TMBWritingTypography.h"
