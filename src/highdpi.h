#ifndef HIGHDPI_H
#define HIGHDPI_H

// Makes the window's fixed pixel geometry device-independent: at 125 %, 150 % or 200 % display
// scaling the window and every widget grow by exactly that factor, as the fonts do. Must be
// called before the application object is created.
void enableHighDpiScaling();

#endif // HIGHDPI_H
