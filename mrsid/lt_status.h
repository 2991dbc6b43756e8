// Status codes of the MrSID image model and its support utilities.
#ifndef DORORODIRE_LT_STATUS_H
#define DORORODIRE_LT_STATUS_H

namespace DororoDire {

// An operation's result: 0 is success, any other value names the failure. Codes carry no text;
// callers compare numbers. The file stream's open also returns the system's errno unchanged.
typedef unsigned int LT_STATUS;

enum : LT_STATUS {
    // General.
    LT_STS_Success = 0,
    LT_STS_Failure = 1,
    LT_STS_BadParam = 2,
    LT_STS_OutOfMemory = 8,

    // Support utilities: smart pointers, locks, files, URLs, status data, locale.
    LT_STS_UTIL_NullPointer = 3001,
    LT_STS_UTIL_CriticalSectionState = 3010,
    LT_STS_UTIL_MutexCloseFailed = 3020,
    LT_STS_UTIL_MutexLockFailed = 3021,
    LT_STS_UTIL_MutexUnlockFailed = 3022,
    LT_STS_UTIL_DeleteFailed = 3030,
    LT_STS_UTIL_MoveFailed = 3031,
    LT_STS_UTIL_CreateDirFailed = 3032,
    LT_STS_UTIL_ReadDirFailed = 3033,
    LT_STS_UTIL_StatFailed = 3035,
    LT_STS_UTIL_TempFileFailed = 3037,
    // A reading file stream's file no longer has the size and modification time it had when first
    // opened.
    LT_STS_UTIL_FileChanged = 3040,
    LT_STS_UTIL_UrlNotFile = 3050,
    LT_STS_UTIL_StatusDataAbsent = 3070,
    LT_STS_UTIL_StatusDataType = 3071,
    LT_STS_UTIL_LocaleFailed = 3100,

    // MG3 container, packets and planes.
    LT_STS_MG3_ShortRead = 2001,
    LT_STS_MG3_ShortWrite = 2002,
    LT_STS_MG3_NoPosition = 2004,
    LT_STS_MG3_InvalidPacket = 2005,
    LT_STS_MG3_NotMG3 = 2006,
    LT_STS_MG3_InvalidRequest = 2009,
    LT_STS_MG3_MissingObject = 2010,
    LT_STS_MG3_NoContentKey = 2011,
    LT_STS_MG3_OutOfMemory = 2012,
    LT_STS_MG3_NotSupported = 2014,
    LT_STS_MG3_NotForLayout = 2015,
    LT_STS_MG3_ProjectionOverflow = 2020,

    // Password lock: key providers, the content cipher and the locks.
    LT_STS_SecNoKey = 4005,
    LT_STS_SecWrongKey = 4006,
    LT_STS_SecBadKeyLength = 4009,
    LT_STS_SecNoKeyProvider = 4011,
    LT_STS_SecKeyIncorrect = 4012,
    LT_STS_SecPromptFailed = 4100,

    // Image model: images, stages, scenes, pixels, metadata access, filters, metadata database.
    LT_STS_DataTypeNotHandled = 50001,
    LT_STS_NoMetadataEncoding = 50003,
    LT_STS_WorldFileWrite = 50005,
    LT_STS_WorldFileRead = 50006,
    LT_STS_RoiIndicesMemory = 50008,
    LT_STS_NoOutputBuffer = 50010,
    LT_STS_EmptyStripWindow = 50012,
    LT_STS_SceneOutsideImage = 50013,
    LT_STS_ScenePartlyOutside = 50014,
    LT_STS_MagOutOfRange = 50015,
    LT_STS_DataTypeMismatch = 50016,
    LT_STS_ColorMismatch = 50017,
    LT_STS_BandCountMismatch = 50018,
    LT_STS_ColorSpaceNotHandled = 50019,
    LT_STS_MetadataTypeMismatch = 50021,
    LT_STS_DynamicRangeNotScalar = 50026,
    LT_STS_BufferTooSmall = 50027,
    LT_STS_RoiNotRectangle = 50112,
    LT_STS_EmbeddedDataType = 50201,
    LT_STS_NoStageOrResampler = 50203,
    LT_STS_MosaicXResMismatch = 50206,
    LT_STS_MosaicYResMismatch = 50207,
    LT_STS_MosaicXResRatio = 50212,
    LT_STS_MosaicYResRatio = 50213,
    LT_STS_EmbeddedBandCount = 50215,
    LT_STS_EmbeddedWorkBuffer = 50216,
    LT_STS_MultiResNoScene = 50232,
    LT_STS_MetadataAddNoRecord = 50501,
    LT_STS_MetadataNoRecord = 50503,
    LT_STS_MetadataDuplicate = 50504,
    LT_STS_MetadataClassicalBlock = 50505,
    LT_STS_MetadataPixelNotVector = 50507,

    // MrSID readers.
    LT_STS_MrSIDBadColorSpace = 50601,
    LT_STS_MrSIDBadClut = 50602,
    LT_STS_MrSIDBadDataType = 50602,
    LT_STS_MrSIDUnexpected = 50603,
    LT_STS_MrSIDBadLockRecord = 50604,
    LT_STS_MrSIDClutNotArray = 50605,
    LT_STS_MrSIDMetadataUnreachable = 50605,
    LT_STS_MrSIDNotMrSID = 50607,
    LT_STS_MrSIDBadImageType = 50612,
    LT_STS_MrSIDStreamOpen = 50613,

    // Georeference: TIFF directories and spatial references.
    LT_STS_TiffDirRead = 51301,
    LT_STS_TiffDirWrite = 51302,
    LT_STS_SRSNoWKT = 51304,
    LT_STS_DOQNoWKT = 51305,
    LT_STS_GDALDataInvalid = 51306,
    LT_STS_PROJInvalid = 51307,
    LT_STS_WKTInvalid = 51312,

    // Byte streams.
    LT_STS_StreamNoPathOrMode = 145003,
    LT_STS_StreamBadArgument = 145011,
    LT_STS_StreamAlreadyOpen = 145012,
    LT_STS_StreamNoMemory = 145013,
};

} // namespace DororoDire

#endif
