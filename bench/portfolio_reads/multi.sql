-- GET /api/portfolio/images?tags=TERM1,TERM2
SELECT DISTINCT SPLIT_PART(t, ':', 1) as category FROM images, unnest(tag_names) as t WHERE t LIKE '%:%';
SELECT id, url, thumbnail_url, tag_names, created_at, COUNT(t) as match_count, MAX(similarity(t, :term1)) + MAX(similarity(t, :term2)) as relevance FROM images, unnest(tag_names) as t WHERE (t ILIKE :term1 OR t ILIKE :term2) GROUP BY id, url, thumbnail_url, tag_names, created_at ORDER BY match_count DESC, relevance DESC, created_at DESC LIMIT :limit OFFSET :offset;
