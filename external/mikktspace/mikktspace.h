#pragma once

// Tangent space generation with the MikkTSpace interface: the caller describes its faces through
// callbacks and receives one tangent and bitangent sign per face corner.
//
// Faces of three corners are supported (faces of any other size are skipped). Corners with equal
// position, normal and texture coordinate are welded; tangents are averaged over the triangles around
// each welded vertex that share its texture orientation, as the reference algorithm does, so that
// the results match it value for value.

typedef int tbool;

struct SMikkTSpaceContext;

struct SMikkTSpaceInterface {
    int (*m_getNumFaces)(const SMikkTSpaceContext* pContext);
    int (*m_getNumVerticesOfFace)(const SMikkTSpaceContext* pContext, const int iFace);
    void (*m_getPosition)(const SMikkTSpaceContext* pContext, float fvPosOut[], const int iFace, const int iVert);
    void (*m_getNormal)(const SMikkTSpaceContext* pContext, float fvNormOut[], const int iFace, const int iVert);
    void (*m_getTexCoord)(const SMikkTSpaceContext* pContext, float fvTexcOut[], const int iFace, const int iVert);
    // Either may be null.
    void (*m_setTSpaceBasic)(const SMikkTSpaceContext* pContext, const float fvTangent[], const float fSign,
                             const int iFace, const int iVert);
    void (*m_setTSpace)(const SMikkTSpaceContext* pContext, const float fvTangent[], const float fvBiTangent[],
                        const float fMagS, const float fMagT, const tbool bIsOrientationPreserving, const int iFace,
                        const int iVert);
};

struct SMikkTSpaceContext {
    SMikkTSpaceInterface* m_pInterface;
    void* m_pUserData;
};

// With an angular threshold of 180 degrees. Returns false when there is nothing to compute or the
// memory for it cannot be had.
tbool genTangSpaceDefault(const SMikkTSpaceContext* pContext);
tbool genTangSpace(const SMikkTSpaceContext* pContext, const float fAngularThreshold);
