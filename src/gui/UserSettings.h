#pragma once
// The editor's per-user settings: a small text file in the user's
// configuration folder (Linux: $XDG_CONFIG_HOME/<folder>/settings.ini, else
// ~/.config/<folder>/settings.ini; Windows: %APPDATA%\<folder>\settings.ini)
// with one "key=value" per line. Today it holds the editor scale and the
// default UDP port of head tracking:
//
//   editor-scale=150
//   head-tracking-port=9000
//
// and the screen density the default scale is taken from (Linux: the X
// resource Xft.dpi; Windows: the system DPI), 100 % where it cannot be read.
// The environment variable OVRA_EDITOR_SCALE (a percentage) overrides both
// for one run without storing anything.
#include <map>
#include <string>

namespace ovra {

// The editor scales offered, in percent.
inline constexpr int kEditorScales[] = {100, 125, 150, 175, 200};
inline constexpr const char* kEditorScaleVariable = "OVRA_EDITOR_SCALE";
// The scale the environment asks for, 0 when none (or not one offered).
int EnvironmentEditorScale();

// The offered scale nearest to a percentage (100 when not a positive number).
int NearestEditorScale(double percent);
// The offered scale nearest to a screen density in dots per inch (96 = 100 %).
int ScaleForDpi(double dpi);
// The Xft.dpi value in an X resource string (XResourceManagerString), 0 when absent.
double ParseXftDpi(const std::string& resources);

// "key=value" lines; blank lines, lines starting with '#' and lines without
// '=' are ignored; keys and values are trimmed.
std::map<std::string, std::string> ParseSettings(const std::string& text);
std::string FormatSettings(const std::map<std::string, std::string>& settings);

// The settings file of a folder name (the product's), empty when the user's
// configuration folder is unknown.
std::string SettingsFilePath(const std::string& folder);
// The editor scale the user chose (a value of kEditorScales), 0 when none is stored.
int ReadEditorScale(const std::string& folder);
// Stores the chosen scale, keeping other settings; false when it cannot be written.
bool WriteEditorScale(const std::string& folder, int percent);
// Any other setting by key: its value, empty when none is stored; storing
// keeps the other settings. False when the file cannot be written.
std::string ReadUserSetting(const std::string& folder, const std::string& key);
bool WriteUserSetting(const std::string& folder, const std::string& key, const std::string& value);
// The default scale from the screen's density (once per process), 100 when unknown.
int DefaultEditorScale();

// Per system (Services_linux.cpp, Services_win32.cpp): the user's
// configuration folder, and the screen density (0 when unknown).
std::string UserConfigFolder();
double ScreenDpi();
// Creates a folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace ovra
