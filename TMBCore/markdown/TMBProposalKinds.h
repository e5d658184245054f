#pragma once
// Who proposed an edit and where each of its parts stands: shared by the proposals themselves and by the
// page that draws them, which sit in different layers.

namespace TMB::Loftra {

enum class TMBProposalSource { assistant = 0, fileOnDisk = 1 };
enum class TMBPartState { pending = 0, conflicted = 1, accepted = 2, rejected = 3 };

} // namespace TMB::Loftra
