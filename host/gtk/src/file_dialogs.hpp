// The shell's dialogs over a parent window (modal to it): several files to
// open, one file to save (the dialog itself asks before replacing one), and a
// question whose default is the safe answer.
#pragma once

#include <gtk/gtk.h>

#include "praxilune/host/shell.hpp"

namespace praxilune {

void showOpenDialog(GtkWindow* parent, const FileChooserRequest& request, FilesChosenHandler done);
void showSaveDialog(GtkWindow* parent, const SaveFileRequest& request, SaveFileChosenHandler done);
void showConfirmDialog(GtkWindow* parent, const ConfirmationRequest& request,
                       ConfirmationHandler done);

}  // namespace praxilune
