# The profile tool: drag from pixel centre to pixel centre; the image is
# sampled along the line (width from the Profile tab) and plotted.

::viewer::tools::register profile [dict merge {
    label Profile key i order 70
    hint "drag a line to plot the values along it"
} [::viewer::tools::dragHandlers line ::viewer::plots::setProfile centre]]
