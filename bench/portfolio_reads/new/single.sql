-- GET /api/portfolio/images?tag=TAG
SELECT category FROM image_categories;
SELECT id, url, thumbnail_url, tag_names, created_at, match_priority, relevance FROM (SELECT id, url, thumbnail_url, tag_names, created_at, CASE WHEN t = :tag THEN 2 ELSE 1 END as match_priority, similarity(t, :tag) as relevance FROM (SELECT image_id, position, tag AS t FROM image_tags WHERE tag ILIKE '%' || :tag || '%') AS hits JOIN images ON images.id = hits.image_id WHERE 1=1 ORDER BY images.ctid, hits.position) AS found ORDER BY match_priority DESC, relevance DESC, created_at DESC LIMIT :limit OFFSET :offset;
