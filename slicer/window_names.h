#pragma once
// The names of the slicer's windows' controls and timers, as the windows and
// the operator know them, in one table. Each window's object binds them to
// its methods in its bindControls (SlicerApp, SlicePreview, TextEditor).
namespace lt::window_names {

// The main window "Colored stl slicer".
inline constexpr const char* kStart = "Button1";
inline constexpr const char* kStop = "Button2";
inline constexpr const char* kAbort = "Button3";
inline constexpr const char* kPrepare = "prt0";
inline constexpr const char* kSupportFile = "supfile";
inline constexpr const char* kSetupFile = "prtsetup";
inline constexpr const char* kPreview = "prvbut";
// The spin buttons' halves: quality (SpinButton1) and copies (SpinButton2).
inline constexpr const char* kQualityDown = "SpinButton1.down";
inline constexpr const char* kQualityUp = "SpinButton1.up";
inline constexpr const char* kCopiesDown = "SpinButton2.down";
inline constexpr const char* kCopiesUp = "SpinButton2.up";
inline constexpr const char* kColourBox = "colorbox";
// Edit boxes. The step, drop and port boxes hold one slicing value each
// (SlicerApp::BoxValue).
inline constexpr const char* kLayerBox = "layerbox";
inline constexpr const char* kWaterDropsBox = "wpixbox";
inline constexpr const char* kTotalDropsBox = "spixbox";
inline constexpr const char* kStepXBox = "Edit1";
inline constexpr const char* kStepYBox = "Edit2";
inline constexpr const char* kPortPBox = "Edit3";
inline constexpr const char* kPortDBox = "Edit4";
inline constexpr const char* kZStartBox = "zstart";
inline constexpr const char* kZEndBox = "zend";
inline constexpr const char* kCopiesBox = "dcopies";  // Enter
// Check boxes.
inline constexpr const char* kOverlap = "overlap";
inline constexpr const char* kToFile = "mkfile";
inline constexpr const char* kPowderStart = "powdstart";
// Menu items.
inline constexpr const char* kBitmapLayers = "bmp1";
inline constexpr const char* kBitmapScale = "scale1";
inline constexpr const char* kSkinDepth = "skindepth1";
// Timers.
inline constexpr const char* kBatchPassTimer = "doparam";
inline constexpr const char* kCloseTimer = "closetimer";
inline constexpr const char* kFrontTimer = "Timer1";
inline constexpr const char* kCadExportTimer = "rhinoWait";

// The preview window "preview stl file".
inline constexpr const char* kMovie = "movie";
inline constexpr const char* kPrice = "vbutton";
inline constexpr const char* kHeightBox = "editz";  // Enter
inline constexpr const char* kHeightBar = "ScrollBar1";
inline constexpr const char* kPaintBox = "Pbx";
inline constexpr const char* kBlackPanel = "Panel1";
inline constexpr const char* kWhitePanel = "Panel5";
inline constexpr const char* kChosenPanel = "Panel4";
inline constexpr const char* kFirstSliceTimer = "prevform.Timer1";
inline constexpr const char* kRedrawTimer = "prevform.simscroll";
inline constexpr const char* kSliceTimer = "prevform.TimSlice";

// The text editor "Edit sup file".
inline constexpr const char* kMemo = "Memo1";
inline constexpr const char* kSave = "SAVE";
inline constexpr const char* kClose = "closbut";

}  // namespace lt::window_names
