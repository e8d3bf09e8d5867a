#pragma once

class QComboBox;

// The application's style sheet draws combo boxes without an arrow; this
// puts the theme's chevron at the right end of `box`, so it reads as a
// choice. Clicks on the chevron reach the box.
void addDropDownArrow(QComboBox *box);
