// The front's fixed texts.
#include "src/Session/ZebVELLGlobals.h"

// Defines the texts that the configuration store writes and compares, together with two file
// names. The pointers are set from literals before any code runs at start-up, so the tables of
// choices in the configuration's source can copy them whatever the order of initialisation.
// Changing a name or value here changes reading and writing together, and files written earlier
// then no longer match.
const wchar_t* const ZebVELLGlobals::VellSessionConfiguration = L"VellSessionConfiguration";
const wchar_t* const ZebVELLGlobals::DelayLoadBehaviour = L"DelayLoadBehaviour";
const wchar_t* const ZebVELLGlobals::Disable = L"Disable";
const wchar_t* const ZebVELLGlobals::Enable = L"Enable";
const wchar_t* const ZebVELLGlobals::TreatAsDirectLoad = L"TreatAsDirectLoad";
const wchar_t* const ZebVELLGlobals::ImageCacheStrategy = L"ImageCacheStrategy";
const wchar_t* const ZebVELLGlobals::NoCache = L"NoCache";
const wchar_t* const ZebVELLGlobals::FIFO = L"FIFO";
const wchar_t* const ZebVELLGlobals::Memory = L"Memory";
const wchar_t* const ZebVELLGlobals::DisableDirectLoad = L"DisableDirectLoad";
// Written in this lower-case form, but "TRUE" is accepted on reading.
const wchar_t* const ZebVELLGlobals::True = L"true";
const wchar_t* const ZebVELLGlobals::False = L"false";
const wchar_t* const ZebVELLGlobals::ImageCacheTimeout = L"ImageCacheTimeout";
const wchar_t* const ZebVELLGlobals::ImageCacheSize = L"ImageCacheSize";
const wchar_t* const ZebVELLGlobals::KeepImageFilesOpen = L"KeepImageFilesOpen";
const wchar_t* const ZebVELLGlobals::Never = L"Never";
const wchar_t* const ZebVELLGlobals::Always = L"Always";
const wchar_t* const ZebVELLGlobals::MultiResOnly = L"MultiResOnly";
const wchar_t* const ZebVELLGlobals::SwapFileDirectories = L"SwapFileDirectories";
// Joins the directories on writing and splits them on reading.
const wchar_t* const ZebVELLGlobals::SwapFileDirectoriesDelimiter = L";";
const wchar_t* const ZebVELLGlobals::TileMemoryLimit = L"TileMemoryLimit";
const wchar_t* const ZebVELLGlobals::GrayInsteadBitonal = L"GrayInsteadBitonal";
const wchar_t* const ZebVELLGlobals::XMLNS_Name = L"xmlns";
// As the default namespace it covers the child elements too, which are written without a prefix.
const wchar_t* const ZebVELLGlobals::XMLNS_Value = L"http://www.zeb.org/kte/zeb/VellSession";
const wchar_t* const ZebVELLGlobals::XMLNS_XS_Name = L"xmlns:xs";
const wchar_t* const ZebVELLGlobals::XMLNS_XS_Value = L"http://www.w3.org/2001/XMLSchema";
const wchar_t* const ZebVELLGlobals::XMLNS_XSI_Name = L"xmlns:xsi";
const wchar_t* const ZebVELLGlobals::XMLNS_XSI_Value = L"http://www.w3.org/2001/XMLSchema-instance";
const wchar_t* const ZebVELLGlobals::XSI_SCHEMALOCATION_Name = L"xsi:schemaLocation";
// A pair separated by a space: the namespace, which must equal XMLNS_Value, and the schema file
// for it.
const wchar_t* const ZebVELLGlobals::XSI_SCHEMALOCATION_Value =
    L"http://www.zeb.org/kte/zeb/VellSession ZebVellSession.xsd";

const char* const ZebVELLGlobals::VELLResourceFileName = "ZebVELLSession.dll";
// Takes two int arguments: 7 and 2 give "ZebVELLSessionSwapFile_7_2.tmp".
const wchar_t* const ZebVELLGlobals::SwapFileNameFormat = L"ZebVELLSessionSwapFile_%d_%d.tmp";
