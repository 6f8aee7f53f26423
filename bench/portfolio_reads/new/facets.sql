-- GET /api/portfolio/filters
SELECT category, value, tags as count FROM image_facets ORDER BY category, count DESC, value;
