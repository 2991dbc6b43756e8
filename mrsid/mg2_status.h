// Status codes of the generation-2 MrSID decoder: file layout, database, records and synthesis.
#ifndef DORORODIRE_MG2_STATUS_H
#define DORORODIRE_MG2_STATUS_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// The tree, record and synthesis codes travel as LTUtilException and come back from the
// decoder's begin, decodeStrip and end as returned statuses.

// Subband trees and synthesis.
constexpr LT_STATUS LT_STS_MG2_BadBand = 8001;
constexpr LT_STATUS LT_STS_MG2_BadSupport = 8008;
constexpr LT_STATUS LT_STS_MG2_BadLevel = 8009;
constexpr LT_STATUS LT_STS_MG2_CopyShape = 8011;
constexpr LT_STATUS LT_STS_MG2_IntersectPlanes = 8012;
constexpr LT_STATUS LT_STS_MG2_IntersectShape = 8013;
constexpr LT_STATUS LT_STS_MG2_DifferenceRange = 8014;
constexpr LT_STATUS LT_STS_MG2_DifferencePlanes = 8015;
constexpr LT_STATUS LT_STS_MG2_DifferenceShape = 8016;
constexpr LT_STATUS LT_STS_MG2_CopyPlanes = 8017;
constexpr LT_STATUS LT_STS_MG2_ExtractFit = 8018;
constexpr LT_STATUS LT_STS_MG2_ExtractPlanes = 8019;
constexpr LT_STATUS LT_STS_MG2_CopyFit = 8020;
// Records.
constexpr LT_STATUS LT_STS_MG2_RecordStart = 8021;
constexpr LT_STATUS LT_STS_MG2_BadCode = 8022;
constexpr LT_STATUS LT_STS_MG2_CopyLeafFit = 8023;
constexpr LT_STATUS LT_STS_MG2_MergeLowRows = 8024;
constexpr LT_STATUS LT_STS_MG2_MergeHighRows = 8025;
constexpr LT_STATUS LT_STS_MG2_MergeLowColumns = 8026;
constexpr LT_STATUS LT_STS_MG2_MergeHighColumns = 8027;
constexpr LT_STATUS LT_STS_MG2_MergeShape = 8028;
constexpr LT_STATUS LT_STS_MG2_Interrupted = 8040;
// File layout and database.
constexpr LT_STATUS LT_STS_MG2_ShortRead = 8101;
constexpr LT_STATUS LT_STS_MG2_ShortWrite = 8102;
constexpr LT_STATUS LT_STS_MG2_StreamFailed = 8103;
constexpr LT_STATUS LT_STS_MG2_NotMG2 = 8104;
constexpr LT_STATUS LT_STS_MG2_Version = 8105;
constexpr LT_STATUS LT_STS_MG2_BadContent = 8106;
constexpr LT_STATUS LT_STS_MG2_Unexpected = 8114;
constexpr LT_STATUS LT_STS_MG2_SceneOutside = 8117;

} // namespace DororoDire

#endif
