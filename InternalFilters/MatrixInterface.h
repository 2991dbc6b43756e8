// The neighbourhood a matrix filter hands its matrix, cell by cell, and the value it asks back.
#ifndef INTERNALFILTERS_MATRIXINTERFACE_H
#define INTERNALFILTERS_MATRIXINTERFACE_H

namespace InternalFilters {

// A window of rows() x cols() byte cells. Cells outside the image are flagged abyss; loading a
// cell clears its flag, and flagging keeps the value last loaded.
class MatrixInterface {
public:
    virtual ~MatrixInterface();

    // A new matrix of the same kind and size, owned by the caller; cells are not copied.
    virtual MatrixInterface* clone() const = 0;
    virtual int rows() const = 0;
    virtual int cols() const = 0;
    // Loads cols() bytes into the row.
    virtual void setRow(int row, unsigned char const* values) = 0;
    // Loads values[0 .. last - first] into columns first .. last of the row.
    virtual void setRow(int row, int first, int last, unsigned char const* values) = 0;
    virtual void setMember(int row, int col, unsigned char value) = 0;
    virtual void setToAbyss(int row) = 0;
    virtual void setToAbyss(int row, int col) = 0;
    // The output value of the window as loaded.
    virtual unsigned char value() = 0;

protected:
    MatrixInterface() = default;
    MatrixInterface(MatrixInterface const&) = default;
    MatrixInterface& operator=(MatrixInterface const&) = default;
};

} // namespace InternalFilters

#endif
