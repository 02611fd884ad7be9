// Integer geometry of the rounded shapes: a growable point list and the
// quarter-circle generators that fill it.
//
// A quarter circle of radius r is the list of points of one quadrant around
// (0, 0), from (0, r) towards (r, 0): x grows and y shrinks. "One point per
// row" keeps, of several consecutive points with the same y, only the last
// (largest x).
#pragma once

#include "tq_core/util/tqutil.h" // ISqrt64, which the shape code uses throughout

#include <cstdint>
#include <vector>

class CPointList {
public:
    int GetCount() const { return static_cast<int>(m_x.size()); }
    // An index out of range is reported and reads 0 (the setters and
    // RemoveAt then do nothing).
    int GetX(int index) const;
    int GetY(int index) const;
    void SetX(int index, int value);
    void SetY(int index, int value);
    void Push(int x, int y);
    void RemoveLast();
    void RemoveAt(int index);
    // Inserts before the first point whose y is smaller; a list kept in
    // descending y stays sorted.
    void InsertByY(int x, int y);
    // Removes each point equal to its predecessor.
    void RemoveDuplicates();
    void Clear();

private:
    std::vector<int> m_x;
    std::vector<int> m_y;
};

// Bresenham quarter circle of radius r; the list is cleared first. A
// negative radius gives an empty list.
void BuildQuarterCircle(CPointList& list, int r, bool onePerRow);
// Moves every point one step inward (y when x < y, else x) and merges equal
// neighbours: the circle of r + 1 inset this way is a rounder circle of r.
void InsetQuarterCircle(CPointList& list);
// The corner arc for a style (masked with 0x23): 0 the quarter circle of r,
// 1 the inset circle, 2 and 32 the circle of r - 1 (2) or r (32) pushed one
// pixel outward and kept within r. Other styles give an empty list.
void BuildCornerCircle(CPointList& list, int r, bool onePerRow, int style);
// The row of the line (x1, y1)-(x2, y2) at column x, slope in thousandths.
// A vertical line gives y1.
int ClipLineAtX(int x, int x1, int y1, int x2, int y2);
