// Pictures of an installer's screen, drawn by the installer's own screen code on
// the headless machine, for package authors to look at before they ship.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "pack/ansi_logo.h"

enum class PreviewStage { Logo, Prompt, Release, Unpacking, Done };

// "logo", "prompt", "release", "unpacking" or "done".
std::optional<PreviewStage> PreviewStageNamed(std::string_view name);
const char* PreviewStageName(PreviewStage stage);

// The 80x25 screen at that stage. Input is an installer, or a logo file (.BIN or
// .ANS, any case) for the logo and prompt stages. The installer's own steps run
// in a child process and, for the last two stages, separate and unpack the
// archive in a temporary directory that is removed afterwards. Throws Refusal or
// DamagedInstaller, or std::runtime_error, with a message that names the input.
ScreenImage PreviewScreen(const std::filesystem::path& input, PreviewStage stage);

// The screen in the VGA font (9x16 cells, 720x400) and the default VGA palette,
// written beside output and renamed, so a failure leaves no file behind.
void WritePreviewPng(const ScreenImage& screen, const std::filesystem::path& output);
